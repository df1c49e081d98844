// The tool catalog: every tool the interface offers, fixed in the interface itself. Installing
// a tool only records that its entry is offered on this computer; nothing here is loaded from
// outside. Also the permission texts, the mode words and the mode refusal every tool operation
// starts with.
import type { Mode } from '../../frame/views';

export type ToolScope = 'classroom' | 'personal';

export interface CatalogEntry {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly icon: string;
  readonly category: string;
  readonly version: string;
  readonly available: boolean;
  readonly builtIn: boolean;
  readonly modes: readonly Mode[];
  readonly offline: boolean;
  readonly runtime: string;
  readonly scope: ToolScope;
  readonly permissions: readonly string[];
}

export const k_tool_learning_tasks = 'classroom.learning-tasks';
export const k_tool_random_picker = 'classroom.random-picker';
export const k_tool_pets = 'classroom.pets';
export const k_tool_timer = 'classroom.timer';
export const k_tool_timetable = 'teaching.timetable';
export const k_tool_memos = 'teaching.memos';
export const k_tool_plans = 'teaching.plans';

export const k_catalog_version = '1.0.0';

export const k_catalog: readonly CatalogEntry[] = [
  {
    id: k_tool_learning_tasks,
    name: '学习任务',
    description: '向班级即时或定时布置任务，汇总多位教师安排并在教室展示、计时。',
    icon: 'clipboard-list',
    category: '教学安排',
    version: k_catalog_version,
    available: true,
    builtIn: true,
    modes: ['teacher', 'classroom'],
    offline: false,
    runtime: 'builtin:learning-tasks',
    scope: 'classroom',
    permissions: ['classes.read'],
  },
  {
    id: k_tool_random_picker,
    name: '课堂抽人',
    description: '随机抽取本班学生，支持多人、不重复、临时排除和语音播报。',
    icon: 'shuffle',
    category: '课堂互动',
    version: k_catalog_version,
    available: true,
    builtIn: false,
    modes: ['classroom'],
    offline: true,
    runtime: 'builtin:random-picker',
    scope: 'classroom',
    permissions: ['roster.read', 'activity.write', 'speech.request'],
  },
  {
    id: k_tool_pets,
    name: '班级宠物',
    description: '学生领养伙伴，教师用粮食鼓励成长，并共同出粮开展班级活动。',
    icon: 'paw-print',
    category: '成长激励',
    version: k_catalog_version,
    available: true,
    builtIn: true,
    modes: ['teacher', 'classroom'],
    offline: false,
    runtime: 'builtin:pets',
    scope: 'classroom',
    permissions: ['roster.read'],
  },
  {
    id: k_tool_timer,
    name: '课堂计时器',
    description: '自定义课堂倒计时，支持暂停、继续、全屏展示和到时提醒。',
    icon: 'timer',
    category: '课堂辅助',
    version: k_catalog_version,
    available: true,
    builtIn: false,
    modes: ['classroom'],
    offline: true,
    runtime: 'builtin:countdown',
    scope: 'classroom',
    permissions: ['timer.write', 'audio.play'],
  },
  {
    id: k_tool_timetable,
    name: '我的课表',
    description: '批量排课、调整时段与单双周，并记录停补课和课时。',
    icon: 'calendar-days',
    category: '教学安排',
    version: k_catalog_version,
    available: true,
    builtIn: false,
    modes: ['teacher'],
    offline: true,
    runtime: 'builtin:timetable',
    scope: 'personal',
    permissions: ['classes.read', 'personal.write'],
  },
  {
    id: k_tool_memos,
    name: '教学备忘录',
    description: '记录待办事项、日期和完成状态。',
    icon: 'notebook-pen',
    category: '个人待办',
    version: k_catalog_version,
    available: true,
    builtIn: false,
    modes: ['teacher'],
    offline: true,
    runtime: 'builtin:memos',
    scope: 'personal',
    permissions: ['personal.write'],
  },
  {
    id: k_tool_plans,
    name: '教学计划',
    description: '维护各班教学目标、日期和进度。',
    icon: 'clipboard-list',
    category: '备课规划',
    version: k_catalog_version,
    available: true,
    builtIn: false,
    modes: ['teacher'],
    offline: true,
    runtime: 'builtin:plans',
    scope: 'personal',
    permissions: ['classes.read', 'personal.write'],
  },
];

// The tools whose personal data has a cloud copy on the service.
export const k_teaching_tools: readonly string[] = [k_tool_timetable, k_tool_memos, k_tool_plans];

export interface PermissionText {
  readonly icon: string;
  readonly title: string;
  readonly line: string;
}

export const k_permissions: Readonly<Record<string, PermissionText>> = {
  'timer.write': {
    icon: 'timer',
    title: '保存本机计时设置和进度',
    line: '按当前教室保存在本机，切换页面或重新打开后可恢复，不读取学生名单。',
  },
  'audio.play': { icon: 'volume-2', title: '播放到时提示音', line: '使用本机声音提醒，不使用麦克风，课堂通知播报时不播放提示音。' },
  'roster.read': { icon: 'users-round', title: '读取当前班级学生名单', line: '只读姓名、班内学号和在班状态，不修改共享名单。' },
  'activity.write': { icon: 'history', title: '保存本机抽取记录', line: '按班级与本次使用者分别保存，不改变其他教师的抽取进度。' },
  'speech.request': { icon: 'volume-2', title: '按需播报学生姓名', line: '仅在开启播报时使用声音，与通告共用语音通道。' },
  'classes.read': { icon: 'school', title: '读取已加入班级', line: '用于关联任教班级，只读取班级名称与标识，不读取学生名单。' },
  'personal.write': {
    icon: 'notebook-pen',
    title: '保存个人教学资料',
    line: '教师账号登录后同步课表、备忘录和教学计划；断网时先保存在本机，不发布到教室。',
  },
};

export const k_msg_classroom_tool_only = '这是教室端课堂工具，请在教室电脑安装和使用。';
export const k_msg_teacher_tool_only = '这是教师端教学工具，请在教师端安装和使用。';

export function catalogEntry(toolId: string): CatalogEntry | null {
  return k_catalog.find((entry) => entry.id === toolId) ?? null;
}

export function allowedIn(entry: CatalogEntry | null, mode: Mode): boolean {
  return entry != null && entry.modes.includes(mode);
}

export function catalogFor(mode: Mode): CatalogEntry[] {
  return k_catalog.filter((entry) => entry.modes.includes(mode));
}

export function isTeachingTool(toolId: string): boolean {
  return k_teaching_tools.includes(toolId);
}

// The refusal of a tool outside its modes, or null when it may be used. An unknown tool counts
// as a teaching tool of the other side: it is refused in both modes.
export function modeRefusal(toolId: string, mode: Mode): string | null {
  const entry = catalogEntry(toolId);
  if (allowedIn(entry, mode)) return null;
  return entry != null && entry.modes.includes('classroom') ? k_msg_classroom_tool_only : k_msg_teacher_tool_only;
}

export function modeWord(mode: Mode): string {
  return mode === 'teacher' ? '教学工具' : '课堂工具';
}

export function searchExample(mode: Mode): string {
  return mode === 'teacher' ? '我的课表' : '课堂抽人';
}
