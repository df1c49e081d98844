// What the tool document means for the current mode and person: device kind, preference key,
// activity keys, installed tools and pinned tools. Pure functions of the document.
import type { Mode } from '../../frame/views';
import { allowedIn, catalogEntry, k_catalog, k_catalog_version } from './catalog';
import { isPlainObject, objectAt, type DeviceKind, type InstallRecord, type ToolDocument } from './document';

export const k_favorite_limit = 4;

export interface CurrentClass {
  readonly id: string;
  readonly name: string;
  readonly number: string;
}

// Who and where the tools serve right now.
export interface ToolContext {
  readonly mode: Mode;
  // The signed-in teacher's id in teacher mode; empty when none is known.
  readonly teacherId: string;
  readonly currentClass: CurrentClass | null;
  readonly now: number;
}

export function deviceKind(mode: Mode): DeviceKind {
  return mode === 'teacher' ? 'teacher-device' : 'classroom-device';
}

export function preferenceKey(context: Pick<ToolContext, 'mode' | 'teacherId'>): string {
  return context.mode === 'teacher' ? `teacher-device:${context.teacherId}` : 'classroom-device:local';
}

export function classroomActivityKey(context: ToolContext): string | null {
  if (context.currentClass == null) return null;
  const owner = context.mode === 'teacher' ? context.teacherId : 'classroom';
  return JSON.stringify([deviceKind(context.mode), owner, context.currentClass.id]);
}

export function personalActivityKey(teacherId: string): string {
  return JSON.stringify(['teacher-device', teacherId]);
}

// An activity key as the array it was written from, or null for a key that is not one.
export function parseActivityKey(key: string): readonly unknown[] | null {
  try {
    const parsed: unknown = JSON.parse(key);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

export function isRecord(value: unknown): value is InstallRecord {
  return isPlainObject(value);
}

const k_builtin_record: InstallRecord = { enabled: true, version: k_catalog_version };

// Installation records of this device kind as the views see them: built-in tools always
// installed and enabled, only tools that are offered and allowed in the mode.
export function installedTools(document: ToolDocument, mode: Mode): Readonly<Record<string, InstallRecord>> {
  const stored = objectAt(document.devices[deviceKind(mode)]);
  const installed: Record<string, InstallRecord> = {};
  for (const entry of k_catalog) {
    if (!entry.available || !allowedIn(entry, mode)) continue;
    if (entry.builtIn) installed[entry.id] = k_builtin_record;
    else if (isRecord(stored[entry.id])) installed[entry.id] = stored[entry.id] as InstallRecord;
  }
  return installed;
}

export function normaliseFavorites(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) {
    if (typeof item !== 'string' || item === '' || out.includes(item)) continue;
    out.push(item);
    if (out.length === k_favorite_limit) break;
  }
  return out;
}

export function storedFavorites(document: ToolDocument, key: string): string[] {
  return normaliseFavorites(objectAt(document.preferences[key]).favorites);
}

export function pinnedTools(document: ToolDocument, context: Pick<ToolContext, 'mode' | 'teacherId'>): string[] {
  const installed = installedTools(document, context.mode);
  return storedFavorites(document, preferenceKey(context)).filter((id) => installed[id]?.enabled === true && catalogEntry(id)?.available === true);
}

export const k_msg_tool_not_usable_center = '插件已停用或卸载，请返回工具中心查看。';

// Whether a tool (allowed in the mode) may be used: built in, or installed, enabled and offered.
export function isUsable(document: ToolDocument, toolId: string, mode: Mode): boolean {
  const entry = catalogEntry(toolId);
  if (entry == null || !allowedIn(entry, mode) || !entry.available) return false;
  if (entry.builtIn) return true;
  return installedTools(document, mode)[toolId]?.enabled === true;
}
