// The `plugins` object of the application: the tool document as last read, what it means for
// the current mode and person, and every operation on it. It is rebuilt on every render of the
// root from the current snapshot; the operations themselves read afresh under the tool lock.
// The mode refusal comes first in every operation, then (classroom mode, never for an install)
// the classroom administrator's password, and only then the lock.
import type { Mode } from '../../frame/views';
import { defaultPickerRecord } from '../picker/record';
import { normaliseTimerRecord, type TimerRecord } from '../timer/record';
import { catalogFor, isTeachingTool, k_tool_timer, type CatalogEntry } from './catalog';
import type { CloudSync, SyncStatus } from './cloud-sync';
import { k_msg_backup_missing, k_msg_need_teacher_online, k_msg_sync_cleared, k_msg_sync_saved } from './cloud-sync';
import { objectAt, type InstallRecord, type ToolDocument } from './document';
import {
  classroomActivityKey,
  deviceKind,
  installedTools,
  isUsable,
  k_msg_tool_not_usable_center,
  personalActivityKey,
  pinnedTools,
  preferenceKey,
  type CurrentClass,
  type ToolContext,
} from './derive';
import {
  activityChange,
  clearDataChange,
  countdownChange,
  favoriteChange,
  manageChange,
  readPersonalDocument,
  requireAllowed,
  teachingChange,
  type PersonalDocument,
  type ToolRules,
} from './operations';
import type { ToolStore } from './tool-store';

export const k_msg_countdown_finished = '课堂倒计时结束';

export interface RosterStudent {
  readonly id: string;
  readonly name: string;
  readonly number: string;
  readonly active: boolean;
}

export interface PluginsDeps {
  readonly store: ToolStore;
  readonly sync: CloudSync | null;
  readonly rules: ToolRules;
  readonly mode: Mode;
  readonly teacherId: string;
  readonly currentClass: CurrentClass | null;
  readonly classes: readonly { readonly id: string; readonly name: string }[];
  readonly roster: () => readonly RosterStudent[];
  readonly now: () => number;
  readonly confirmAdmin: (password: string) => Promise<void>;
  readonly notify: (message: string) => void;
}

export interface Plugins {
  readonly state: ToolDocument;
  readonly device: string;
  readonly preferenceKey: string;
  readonly installed: Readonly<Record<string, InstallRecord>>;
  readonly favorites: readonly string[];
  readonly currentClass: CurrentClass | null;
  readonly catalog: readonly CatalogEntry[];
  readonly mode: Mode;
  isUsable(toolId: string): boolean;
  manage(toolId: string, operation: string, adminPassword?: string, pkg?: unknown): Promise<ToolDocument>;
  favorite(toolId: string): Promise<ToolDocument>;
  clearData(toolId: string, adminPassword?: string): Promise<ToolDocument>;
  changeActivity(toolId: string, operation: string, revision: number, payload?: unknown, classId?: string): Promise<unknown>;
  readonly countdown: TimerRecord;
  changeCountdown(revision: number, operation: string, payload?: unknown): Promise<TimerRecord | undefined>;
  changeTeaching(toolId: string, revision: number, operation: string, payload?: unknown): Promise<PersonalDocument>;
  syncTeaching(toolId: string): Promise<void>;
  resolveTeachingConflict(toolId: string, choice: string): Promise<void>;
  restoreTeachingBackup(toolId: string): Promise<void>;
  teachingSyncStatus(toolId: string): SyncStatus;
  teachingBackupAvailable(toolId: string): boolean;
  activity(toolId: string): unknown;
  teachingData(toolId: string): PersonalDocument;
}

export function createPlugins(document: ToolDocument, deps: PluginsDeps): Plugins {
  const { store, mode, rules } = deps;
  const context = (): ToolContext => ({ mode, teacherId: deps.teacherId, currentClass: deps.currentClass, now: deps.now() });
  const adminFirst = async (password: string | undefined) => {
    if (mode === 'classroom') await deps.confirmAdmin(password ?? '');
  };
  const classKey = classroomActivityKey(context());
  const countdown = normaliseTimerRecord(classKey == null ? undefined : objectAt(document.activities[k_tool_timer])[classKey]);
  const teachingData = (toolId: string): PersonalDocument => {
    const stored = objectAt(document.activities[toolId])[personalActivityKey(deps.teacherId)];
    const data = readPersonalDocument(stored);
    return rules.teaching?.[toolId]?.normalise?.(data) ?? data;
  };

  return {
    state: document,
    device: deviceKind(mode),
    preferenceKey: preferenceKey({ mode, teacherId: deps.teacherId }),
    installed: installedTools(document, mode),
    favorites: pinnedTools(document, { mode, teacherId: deps.teacherId }),
    currentClass: deps.currentClass,
    catalog: catalogFor(mode),
    mode,
    isUsable: (toolId) => isUsable(document, toolId, mode),

    async manage(toolId, operation, adminPassword, pkg) {
      requireAllowed(toolId, mode);
      if (operation !== 'install') await adminFirst(adminPassword);
      return store.update(manageChange(context(), { toolId, operation, package: pkg }));
    },

    async favorite(toolId) {
      requireAllowed(toolId, mode);
      if (!isUsable(store.getSnapshot(), toolId, mode)) throw new Error(k_msg_tool_not_usable_center);
      return store.update(favoriteChange(context(), toolId));
    },

    async clearData(toolId, adminPassword) {
      requireAllowed(toolId, mode);
      await adminFirst(adminPassword);
      const next = await store.update(clearDataChange(context(), toolId));
      if (isTeachingTool(toolId)) deps.sync?.noteLocalChange(toolId, k_msg_sync_cleared);
      return next;
    },

    async changeActivity(toolId, operation, revision, payload, classId) {
      requireAllowed(toolId, mode);
      const result: { value: unknown } = { value: undefined };
      await store.update(activityChange(context(), { toolId, operation, revision, payload, classId, roster: deps.roster() }, rules, result));
      return result.value;
    },

    countdown,

    async changeCountdown(revision, operation, payload) {
      requireAllowed(k_tool_timer, mode);
      const result: { before: unknown; value: unknown } = { before: undefined, value: undefined };
      await store.update(countdownChange(context(), { operation, revision, payload }, rules, result));
      if (result.value === result.before) return undefined;
      const before = result.before as TimerRecord;
      const after = result.value as TimerRecord;
      if (before.phase === 'running' && after.phase === 'finished') {
        deps.notify(k_msg_countdown_finished);
        if (after.sound) rules.countdown?.finished?.(after);
      }
      return after;
    },

    async changeTeaching(toolId, revision, operation, payload) {
      requireAllowed(toolId, mode);
      const result: { value: PersonalDocument | null } = { value: null };
      await store.update(teachingChange(context(), { toolId, operation, revision, payload, classes: deps.classes }, rules, result));
      deps.sync?.noteLocalChange(toolId, k_msg_sync_saved);
      return result.value!;
    },

    syncTeaching: (toolId) => deps.sync?.sync(toolId) ?? Promise.resolve(),
    resolveTeachingConflict: async (toolId, choice) => {
      if (deps.sync == null) throw new Error(k_msg_need_teacher_online);
      return deps.sync.resolveConflict(toolId, choice);
    },
    restoreTeachingBackup: async (toolId) => {
      if (deps.sync == null) throw new Error(k_msg_backup_missing);
      return deps.sync.restoreBackup(toolId);
    },
    teachingSyncStatus: (toolId) => deps.sync?.status(toolId) ?? { status: 'checking', message: '' },
    teachingBackupAvailable: (toolId) => deps.sync?.backupAvailable(toolId) ?? false,

    activity(toolId) {
      if (classKey == null) return defaultPickerRecord();
      const records = objectAt(document.activities[toolId]);
      return classKey in records ? records[classKey] : defaultPickerRecord();
    },
    teachingData,
  };
}
