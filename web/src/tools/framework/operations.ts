// The changes of the tool document, as pure functions run inside the store's locked update.
// Each either returns the same document (nothing to do), a new document, or throws one of the
// refusal texts below, in which case nothing is written. The checks that need no document (the
// mode refusal, the classroom administrator) run before the lock, in the tool object.
import type { Mode } from '../../frame/views';
import { defaultPickerRecord } from '../picker/record';
import { normaliseTimerRecord, resetTimerRecord, defaultTimerRecord } from '../timer/record';
import { allowedIn, catalogEntry, k_tool_random_picker, k_tool_timer, modeRefusal, type CatalogEntry } from './catalog';
import { isPlainObject, objectAt, type ToolDocument } from './document';
import {
  classroomActivityKey,
  deviceKind,
  isRecord,
  isUsable,
  k_favorite_limit,
  k_msg_tool_not_usable_center,
  normaliseFavorites,
  parseActivityKey,
  personalActivityKey,
  preferenceKey,
  storedFavorites,
  type ToolContext,
} from './derive';
import { k_msg_tool_unavailable, validatePluginPackage } from './package';

export const k_msg_builtin = '这是软件内置功能，无需安装或卸载。';
export const k_msg_package_other_tool = '插件包与所选工具不一致。';
export const k_msg_already_installed = '本机已安装此插件，无需重复安装。';
export const k_msg_not_installed = '插件尚未安装，或已在其他窗口卸载。';
export const k_msg_unknown_management = '不支持的插件管理操作。';
export const k_msg_install_first = '请先安装并启用这个插件。';
export const k_msg_pin_limit = '最多固定 4 个常用工具，请先取消固定其中一个。';
export const k_msg_picker_only = '此工具不支持课堂抽取。';
export const k_msg_join_class_first = '请先加入班级，再使用课堂工具。';
export const k_msg_picker_not_usable = '插件已停用或卸载，请返回课堂工具查看。';
export const k_msg_binding_changed = '教室绑定状态已变化，请重新打开工具。';
export const k_msg_unknown_classroom_operation = '不支持的课堂操作。';
export const k_msg_bind_classroom_first = '请先绑定教室，再使用计时器。';
export const k_msg_unknown_timer_operation = '不支持的计时操作。';
export const k_msg_teacher_only_data = '个人教学资料仅可在教师端使用。';
export const k_msg_teaching_revision = '资料已在其他窗口更新，请关闭编辑窗口后重试。';
export const k_msg_unknown_teaching_operation = '不支持的资料操作。';

export type ManageOperation = 'install' | 'enable' | 'disable' | 'uninstall';

type Json = Record<string, unknown>;

export function requireAllowed(toolId: string, mode: Mode): CatalogEntry {
  const refusal = modeRefusal(toolId, mode);
  if (refusal != null) throw new Error(refusal);
  return catalogEntry(toolId)!;
}

function withDevices(document: ToolDocument, mode: Mode, records: Json): ToolDocument {
  return { ...document, devices: { ...document.devices, [deviceKind(mode)]: records } } as ToolDocument;
}

function withActivities(document: ToolDocument, toolId: string, records: Json): ToolDocument {
  return { ...document, activities: { ...document.activities, [toolId]: records } } as ToolDocument;
}

// Unpins a tool for every person of this device kind.
function unpinEverywhere(document: ToolDocument, mode: Mode, toolId: string): ToolDocument {
  const prefix = `${deviceKind(mode)}:`;
  let changed = false;
  const preferences: Json = { ...document.preferences };
  for (const [key, value] of Object.entries(document.preferences)) {
    if (!key.startsWith(prefix)) continue;
    const favorites = objectAt(value).favorites;
    if (!Array.isArray(favorites) || !favorites.includes(toolId)) continue;
    preferences[key] = { ...objectAt(value), favorites: favorites.filter((id) => id !== toolId) };
    changed = true;
  }
  return changed ? ({ ...document, preferences } as ToolDocument) : document;
}

function namesKind(key: string, mode: Mode): readonly unknown[] | null {
  const parts = parseActivityKey(key);
  return parts != null && parts[0] === deviceKind(mode) ? parts : null;
}

// A stopped timer on every countdown of this device kind; the other kind's stay as they are.
function resetCountdowns(document: ToolDocument, mode: Mode): ToolDocument {
  const records = objectAt(document.activities[k_tool_timer]);
  const next: Json = { ...records };
  let changed = false;
  for (const [key, value] of Object.entries(records)) {
    if (namesKind(key, mode) == null) continue;
    next[key] = resetTimerRecord(normaliseTimerRecord(value));
    changed = true;
  }
  return changed ? withActivities(document, k_tool_timer, next) : document;
}

export interface ManageRequest {
  readonly toolId: string;
  readonly operation: string;
  readonly package?: unknown;
}

export function manageChange(context: ToolContext, request: ManageRequest) {
  return (document: ToolDocument): ToolDocument => {
    const entry = requireAllowed(request.toolId, context.mode);
    if (entry.builtIn) throw new Error(k_msg_builtin);
    if (!entry.available) throw new Error(k_msg_tool_unavailable);
    if (request.package !== undefined && validatePluginPackage(request.package, context.mode).id !== entry.id) {
      throw new Error(k_msg_package_other_tool);
    }
    const records = objectAt(document.devices[deviceKind(context.mode)]);
    const record = records[entry.id];
    if (request.operation === 'install') {
      if (isRecord(record)) throw new Error(k_msg_already_installed);
      return withDevices(document, context.mode, {
        ...records,
        [entry.id]: { version: entry.version, enabled: true, installedAt: context.now },
      });
    }
    if (!isRecord(record)) throw new Error(k_msg_not_installed);
    let next: ToolDocument;
    if (request.operation === 'uninstall') {
      const rest = { ...records };
      delete rest[entry.id];
      next = withDevices(document, context.mode, rest);
    } else if (request.operation === 'enable' || request.operation === 'disable') {
      next = withDevices(document, context.mode, { ...records, [entry.id]: { ...record, enabled: request.operation === 'enable' } });
    } else {
      throw new Error(k_msg_unknown_management);
    }
    if (request.operation === 'enable') return next;
    next = unpinEverywhere(next, context.mode, entry.id);
    return entry.id === k_tool_timer ? resetCountdowns(next, context.mode) : next;
  };
}

export function favoriteChange(context: ToolContext, toolId: string) {
  return (document: ToolDocument): ToolDocument => {
    requireAllowed(toolId, context.mode);
    if (!isUsable(document, toolId, context.mode)) throw new Error(k_msg_tool_not_usable_center);
    const kind = deviceKind(context.mode);
    const records: Json = { ...objectAt(document.devices[kind]) };
    for (const entry of k_builtin_entries(context.mode)) {
      records[entry.id] = { ...objectAt(records[entry.id]), enabled: true, version: entry.version };
    }
    const record = records[toolId];
    if (!isRecord(record) || record.enabled !== true) throw new Error(k_msg_install_first);
    const key = preferenceKey(context);
    const favorites = storedFavorites(document, key).filter((id) => allowedIn(catalogEntry(id), context.mode));
    let pinned: string[];
    if (favorites.includes(toolId)) pinned = favorites.filter((id) => id !== toolId);
    else if (favorites.length >= k_favorite_limit) throw new Error(k_msg_pin_limit);
    else pinned = [...favorites, toolId];
    const preference = { ...objectAt(document.preferences[key]), favorites: pinned };
    return { ...withDevices(document, context.mode, records), preferences: { ...document.preferences, [key]: preference } } as ToolDocument;
  };
}

function k_builtin_entries(mode: Mode): CatalogEntry[] {
  return [catalogEntry('classroom.learning-tasks')!, catalogEntry('classroom.pets')!].filter((entry) => allowedIn(entry, mode));
}

function previousRevision(value: unknown): number {
  const revision = isPlainObject(value) ? value.revision : undefined;
  return Number.isSafeInteger(revision) && (revision as number) >= 0 ? (revision as number) : 0;
}

function initialState(entry: CatalogEntry, revision: number): Json {
  if (entry.scope === 'personal') return { revision, items: [], settings: {} };
  if (entry.id === k_tool_timer) return { ...defaultTimerRecord(), revision };
  return { ...defaultPickerRecord(), revision };
}

export function clearDataChange(context: ToolContext, toolId: string) {
  return (document: ToolDocument): ToolDocument => {
    const entry = requireAllowed(toolId, context.mode);
    if (!isUsable(document, toolId, context.mode)) throw new Error(k_msg_tool_not_usable_center);
    const records = objectAt(document.activities[toolId]);
    const next: Json = { ...records };
    for (const [key, value] of Object.entries(records)) {
      const parts = namesKind(key, context.mode);
      if (parts == null) continue;
      if (context.mode === 'teacher' && parts[1] !== context.teacherId) continue;
      next[key] = initialState(entry, previousRevision(value) + 1);
    }
    if (entry.scope === 'personal') {
      const own = personalActivityKey(context.teacherId);
      if (!(own in records)) next[own] = { revision: 1, items: [] };
    }
    return withActivities(document, toolId, next);
  };
}

// Removes what one teacher left on this computer: pins, tool data and cloud-copy marks. The
// installation records belong to the computer and stay.
export function purgeTeacherToolData(document: ToolDocument, teacherId: string | null | undefined): ToolDocument {
  if (teacherId == null || teacherId === '') return document;
  const preferences: Json = {};
  for (const [key, value] of Object.entries(document.preferences)) {
    if (!key.endsWith(`:${teacherId}`)) preferences[key] = value;
  }
  const withoutTeacher = (tools: Readonly<Record<string, unknown>>): Json => {
    const out: Json = {};
    for (const [toolId, entries] of Object.entries(tools)) {
      if (!isPlainObject(entries)) {
        out[toolId] = entries;
        continue;
      }
      const kept: Json = {};
      for (const [key, value] of Object.entries(entries)) {
        if (parseActivityKey(key)?.[1] !== teacherId) kept[key] = value;
      }
      out[toolId] = kept;
    }
    return out;
  };
  return {
    ...document,
    preferences,
    activities: withoutTeacher(document.activities),
    teachingSync: withoutTeacher(document.teachingSync),
  } as ToolDocument;
}

// --- changes of a tool's own state ------------------------------------------------------------

// The rules of the tools' own operations, supplied by each tool's module. A tool whose rules
// are absent refuses every operation with its "unsupported operation" text.
export interface PickerRules {
  apply(record: unknown, operation: string, revision: number, payload: unknown, roster: readonly unknown[], now: number): unknown;
}
export interface CountdownRules {
  transition(record: unknown, revision: number, operation: string, payload: unknown, now: number): unknown;
  // Sounds the end of a countdown that this window finished.
  finished?(record: unknown): void;
}
export interface TeachingRules {
  // Reads the stored document (malformed reads as empty) into the tool's own form.
  normalise?(document: PersonalDocument): PersonalDocument;
  apply(document: PersonalDocument, operation: string, payload: unknown, classes: readonly unknown[], now: number): PersonalDocument;
}
export interface ToolRules {
  readonly picker?: PickerRules;
  readonly countdown?: CountdownRules;
  readonly teaching?: Readonly<Record<string, TeachingRules>>;
}

export interface PersonalDocument {
  readonly revision: number;
  readonly items: readonly unknown[];
  readonly settings?: unknown;
  readonly schemaVersion?: unknown;
  readonly [field: string]: unknown;
}

export function isPersonalDocument(value: unknown): value is PersonalDocument {
  return isPlainObject(value) && Number.isSafeInteger(value.revision) && (value.revision as number) >= 0 && Array.isArray(value.items);
}

export function readPersonalDocument(value: unknown): PersonalDocument {
  return isPersonalDocument(value) ? value : { revision: 0, items: [], settings: {} };
}

export interface ActivityRequest {
  readonly toolId: string;
  readonly operation: string;
  readonly revision: number;
  readonly payload: unknown;
  // The class the page was opened for; a change for another class is refused.
  readonly classId?: string | undefined;
  readonly roster: readonly unknown[];
}

export function activityChange(context: ToolContext, request: ActivityRequest, rules: ToolRules, result: { value: unknown }) {
  return (document: ToolDocument): ToolDocument => {
    requireAllowed(request.toolId, context.mode);
    if (!isUsable(document, request.toolId, context.mode)) throw new Error(k_msg_picker_not_usable);
    if (request.toolId !== k_tool_random_picker) throw new Error(k_msg_picker_only);
    const key = classroomActivityKey(context);
    if (key == null) throw new Error(k_msg_join_class_first);
    if (request.classId !== undefined && request.classId !== context.currentClass?.id) throw new Error(k_msg_binding_changed);
    if (rules.picker == null) throw new Error(k_msg_unknown_classroom_operation);
    const records = objectAt(document.activities[request.toolId]);
    const current = key in records ? records[key] : defaultPickerRecord();
    const next = rules.picker.apply(current, request.operation, request.revision, request.payload, request.roster, context.now);
    result.value = next;
    return withActivities(document, request.toolId, { ...records, [key]: next });
  };
}

export interface CountdownRequest {
  readonly operation: string;
  readonly revision: number;
  readonly payload: unknown;
}

export function countdownChange(context: ToolContext, request: CountdownRequest, rules: ToolRules, result: { before: unknown; value: unknown }) {
  return (document: ToolDocument): ToolDocument => {
    requireAllowed(k_tool_timer, context.mode);
    if (!isUsable(document, k_tool_timer, context.mode)) throw new Error(k_msg_tool_not_usable_center);
    const key = classroomActivityKey(context);
    if (context.mode !== 'classroom' || key == null) throw new Error(k_msg_bind_classroom_first);
    if (rules.countdown == null) throw new Error(k_msg_unknown_timer_operation);
    const records = objectAt(document.activities[k_tool_timer]);
    const current = normaliseTimerRecord(records[key]);
    const next = rules.countdown.transition(current, request.revision, request.operation, request.payload, context.now);
    result.before = current;
    result.value = next;
    if (next === current) return document;
    return withActivities(document, k_tool_timer, { ...records, [key]: next });
  };
}

export interface TeachingRequest {
  readonly toolId: string;
  readonly operation: string;
  readonly revision: number;
  readonly payload: unknown;
  readonly classes: readonly unknown[];
}

export function teachingChange(context: ToolContext, request: TeachingRequest, rules: ToolRules, result: { value: PersonalDocument | null }) {
  return (document: ToolDocument): ToolDocument => {
    const entry = requireAllowed(request.toolId, context.mode);
    if (!isUsable(document, request.toolId, context.mode)) throw new Error(k_msg_tool_not_usable_center);
    if (context.mode !== 'teacher' || entry.scope !== 'personal' || context.teacherId === '') throw new Error(k_msg_teacher_only_data);
    const toolRules = rules.teaching?.[request.toolId];
    const key = personalActivityKey(context.teacherId);
    const records = objectAt(document.activities[request.toolId]);
    let current = readPersonalDocument(records[key]);
    if (toolRules?.normalise != null) current = toolRules.normalise(current);
    if (request.revision !== current.revision) throw new Error(k_msg_teaching_revision);
    if (toolRules == null) throw new Error(k_msg_unknown_teaching_operation);
    const applied = toolRules.apply(current, request.operation, request.payload, request.classes, context.now);
    const next = { ...applied, revision: current.revision + 1 };
    result.value = next;
    return withActivities(document, request.toolId, { ...records, [key]: next });
  };
}
