// The task pages' rules without React: which tasks each tab lists and in what order, the
// composer's defaults, body and idempotency key.
import { effectiveState, readBeijingInput, beijingInputText, type LearningTask } from './model';
import type { TaskBody } from './store';

export const k_msg_publish_offline = '请连接服务器后发布，任务尚未提交。';
export const k_msg_title_required = '请填写任务名称。';
export const k_msg_content_required = '请填写任务内容。';
export const k_msg_classes_required = '请选择接收班级。';
export const k_msg_duration_range = '练习倒计时请填写 1–240 的整数分钟。';
export const k_title_limit = 60;
export const k_content_limit = 1500;

export type TeacherTab = 'all' | 'mine' | 'scheduled' | 'history';
export type BoardTab = 'current' | 'history';

export function teacherTab(task: LearningTask, tab: TeacherTab, teacherId: string, serviceNow: number): boolean {
  const state = effectiveState(task, serviceNow);
  switch (tab) {
    case 'all':
      return state === 'published' || state === 'scheduled';
    case 'mine':
      return task.teacherId === teacherId;
    case 'scheduled':
      return state === 'scheduled';
    case 'history':
      return state === 'ended' || state === 'withdrawn';
  }
}

export function boardTab(task: LearningTask, tab: BoardTab, serviceNow: number): boolean {
  const state = effectiveState(task, serviceNow);
  return tab === 'current' ? state === 'published' : state === 'ended' || state === 'withdrawn';
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function byPublishNewest(a: LearningTask, b: LearningTask): number {
  return num(b.publishAt) - num(a.publishAt);
}

export function byBoardOrder(a: LearningTask, b: LearningTask): number {
  return num(a.endAt) - num(b.endAt) || num(a.publishAt) - num(b.publishAt) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

export function matchesSearch(task: LearningTask, subject: string, search: string): boolean {
  if (subject !== '' && task.subject !== subject) return false;
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  return [task.title, task.content, task.teacherName].some((text) => typeof text === 'string' && text.toLowerCase().includes(needle));
}

export function subjectsOf(tasks: readonly LearningTask[]): string[] {
  return [...new Set(tasks.map((task) => task.subject).filter((subject) => typeof subject === 'string' && subject !== ''))];
}

// Another teacher's scheduled task shows only that something is planned.
export function hidesContent(task: LearningTask, teacherId: string, serviceNow: number): boolean {
  return task.teacherId !== teacherId && effectiveState(task, serviceNow) === 'scheduled';
}

export function ownEditable(task: LearningTask, teacherId: string, serviceNow: number): boolean {
  const state = effectiveState(task, serviceNow);
  return task.teacherId === teacherId && (state === 'published' || state === 'scheduled');
}

export interface ComposerForm {
  readonly classIds: readonly string[];
  readonly title: string;
  readonly content: string;
  readonly scheduled: boolean;
  readonly publishAt: string;
  readonly endAt: string;
  readonly duration: string;
  readonly coursewareId: string;
}

export function composerDefaults(task: LearningTask | null, classId: string, now: number): ComposerForm {
  if (task != null) {
    return {
      classIds: [...task.classIds],
      title: task.title,
      content: task.content,
      scheduled: task.state === 'scheduled',
      publishAt: beijingInputText(num(task.publishAt)),
      endAt: beijingInputText(num(task.endAt)),
      duration: task.duration > 0 ? String(task.duration) : '',
      coursewareId: task.coursewareId ?? '',
    };
  }
  return {
    classIds: [classId],
    title: '',
    content: '',
    scheduled: false,
    publishAt: beijingInputText(now + 5 * 60_000),
    endAt: beijingInputText(now + 90 * 60_000),
    duration: '',
    coursewareId: '',
  };
}

export type BodyResult = { readonly ok: true; readonly body: TaskBody } | { readonly ok: false; readonly message: string };

export function composerBody(form: ComposerForm, creating: boolean): BodyResult {
  if (creating && form.classIds.length === 0) return { ok: false, message: k_msg_classes_required };
  const title = form.title.trim();
  const content = form.content.trim();
  if (title === '') return { ok: false, message: k_msg_title_required };
  if (content === '') return { ok: false, message: k_msg_content_required };
  let publishAt: string | null = null;
  if (form.scheduled) {
    const read = readBeijingInput(form.publishAt);
    if (!read.ok) return read;
    publishAt = read.iso;
  }
  const end = readBeijingInput(form.endAt);
  if (!end.ok) return end;
  let duration = 0;
  if (form.duration.trim() !== '') {
    if (!/^\d{1,3}$/.test(form.duration.trim())) return { ok: false, message: k_msg_duration_range };
    duration = Number(form.duration.trim());
    if (duration < 1 || duration > 240) return { ok: false, message: k_msg_duration_range };
  }
  const body: TaskBody = {
    title: title.slice(0, k_title_limit),
    content: content.slice(0, k_content_limit),
    publishAt,
    endAt: end.iso,
    duration,
    coursewareId: form.coursewareId === '' ? null : form.coursewareId,
  };
  return { ok: true, body: creating ? { ...body, classIds: [...form.classIds] } : body };
}

// The key of a submission: the same form as the last attempt keeps its key, so a retried
// submission is recognised by the service; any change draws a new one.
export function attemptKey(last: { readonly form: string; readonly key: string } | null, form: ComposerForm, newKey: () => string): { form: string; key: string } {
  const text = JSON.stringify(form);
  return last != null && last.form === text ? { form: text, key: last.key } : { form: text, key: newKey() };
}
