// Cloud copies of the teaching tools' personal data: one sync engine per teacher and mode.
// Local changes are always saved first; a sync only moves the cloud-copy mark forward, uploads
// the local document, or adopts the cloud copy where the local side did not change. Runs are
// single-flight per tool with one queued rerun; every decision is written under the tool lock
// after re-reading the local revision and the mark, and a difference sends the run back to a
// fresh GET, at most five times. A run for a teacher who is no longer current stops silently.
//
// Failures never lose local data: they only set the status "pending" or "unavailable". The
// local version is copied to a backup in plain local storage before the teacher's "use the
// cloud copy" replaces it, and that replacement is abandoned when the backup cannot be written.
import { ApiError } from '../../api/errors';
import type { KeyValueStorage } from '../../storage/facade';
import { isTeachingTool, k_tool_timetable } from './catalog';
import { canonicalJson, decideSync, readMark, sameMark, type SyncDecision, type SyncMark } from './decide';
import { isPlainObject, objectAt, type ToolDocument } from './document';
import { personalActivityKey } from './derive';
import { isPersonalDocument, readPersonalDocument, type PersonalDocument, type ToolRules } from './operations';
import type { ToolStore } from './tool-store';
import { shownFailure } from '../../ui/redact';

export type SyncStatusName = 'checking' | 'synced' | 'conflict' | 'pending' | 'unavailable';

export interface SyncStatus {
  readonly status: SyncStatusName;
  readonly message: string;
}

export const k_sync_attempts = 5;
export const k_code_revision_conflict = 'TEACHING_REVISION_CONFLICT';
export const k_backup_prefix = 'qv-teaching-backup-v1:';

export const k_msg_sync_offline = '离线修改已保存在本机，联网后会同步。';
export const k_msg_sync_busy = '资料变动较快，本机已保存；稍后会继续同步。';
export const k_msg_sync_unavailable = '服务器尚未启用教学资料同步，本机资料仍可使用。';
export const k_msg_sync_failed = '同步暂时失败，本机资料已保留。';
export const k_msg_sync_saved = '已保存在本机，正在同步。';
export const k_msg_sync_cleared = '已清空本机资料，正在同步。';
export const k_msg_sync_restored = '本机备份已恢复，正在同步。';
export const k_msg_choose_version = '请选择要保留的资料版本。';
export const k_msg_need_teacher_online = '请登录教师账号并连接网络后重试。';
export const k_msg_backup_failed = '本机无法备份原资料，已取消覆盖，请先清理存储空间。';
export const k_msg_teacher_changed = '登录状态已变化，请重新打开教学工具。';
export const k_msg_local_moved = '本机资料又有修改，请重新选择。';
export const k_msg_cloud_moved = '云端资料又有更新，请重新选择。';
export const k_msg_mark_moved = '本机同步状态又有变化，请重新选择。';
export const k_msg_backup_unreadable = '本机备份无法读取，请勿清理应用数据，联系管理员处理。';
export const k_msg_backup_missing = '没有找到可恢复的本机资料。';

export interface TeachingApi {
  getTeachingTool(toolId: string): Promise<unknown>;
  saveTeachingTool(toolId: string, body: unknown): Promise<unknown>;
}

export interface CloudSyncDeps {
  readonly teacherId: string;
  readonly store: ToolStore;
  readonly api: TeachingApi;
  // Plain local storage, where the backups live.
  readonly local: KeyValueStorage;
  readonly rules: ToolRules;
  readonly online: () => boolean;
  // Whether the teacher this engine serves is still the signed-in, authenticated one.
  readonly isCurrent: () => boolean;
  readonly now: () => number;
}

interface CloudCopy {
  readonly revision: number;
  readonly items: readonly unknown[];
  readonly schemaVersion?: unknown;
  readonly settings?: unknown;
}

interface LocalState {
  readonly data: PersonalDocument;
  readonly hasLocal: boolean;
  readonly mark: SyncMark | null;
}

// A run that must start over from a fresh GET.
class Retry extends Error {}
// A run whose teacher is gone: it ends without a word.
class Gone extends Error {}

export function backupKey(teacherId: string, toolId: string): string {
  return `${k_backup_prefix}${encodeURIComponent(teacherId)}:${encodeURIComponent(toolId)}`;
}

// A cloud copy whose lists are missing or malformed is a failed run, never adopted: adopting
// it would write a document that reads as empty and so lose the local data.
function readCloudCopy(toolId: string, value: unknown): CloudCopy {
  if (!isPlainObject(value)) throw new Error(k_msg_sync_failed);
  const revision = value.revision ?? 0;
  if (!Number.isSafeInteger(revision) || (revision as number) < 0) throw new Error(k_msg_sync_failed);
  if (!Array.isArray(value.items)) throw new Error(k_msg_sync_failed);
  if (toolId === k_tool_timetable && value.settings !== undefined && !isPlainObject(value.settings)) throw new Error(k_msg_sync_failed);
  return { revision: revision as number, items: value.items, schemaVersion: value.schemaVersion, settings: value.settings };
}

function failureMessage(error: unknown): string {
  return shownFailure(error, k_msg_sync_failed);
}

export class CloudSync {
  readonly #deps: CloudSyncDeps;
  readonly #statuses = new Map<string, SyncStatus>();
  readonly #runs = new Map<string, Promise<void>>();
  readonly #queued = new Set<string>();
  readonly #listeners = new Set<() => void>();
  #version = 0;

  constructor(deps: CloudSyncDeps) {
    this.#deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  // Changes whenever a status or a backup changes.
  getVersion = (): number => this.#version;

  status(toolId: string): SyncStatus {
    return this.#statuses.get(toolId) ?? { status: 'checking', message: '' };
  }

  backupAvailable(toolId: string): boolean {
    try {
      return this.#deps.local.getItem(backupKey(this.#deps.teacherId, toolId)) != null;
    } catch {
      return false;
    }
  }

  #serves(toolId: string): boolean {
    return isTeachingTool(toolId) && this.#deps.teacherId !== '';
  }

  #set(toolId: string, status: SyncStatusName, message = ''): void {
    this.#statuses.set(toolId, { status, message });
    this.#changed();
  }

  #changed(): void {
    this.#version += 1;
    for (const listener of [...this.#listeners]) listener();
  }

  // A local change was saved: say so and sync, after the running run when there is one.
  noteLocalChange(toolId: string, message: string): void {
    if (!this.#serves(toolId)) return;
    this.#set(toolId, 'pending', message);
    if (this.#runs.has(toolId)) this.#queued.add(toolId);
    else void this.sync(toolId);
  }

  sync(toolId: string): Promise<void> {
    if (!this.#serves(toolId) || !this.#deps.isCurrent()) return Promise.resolve();
    if (!this.#deps.online()) {
      this.#set(toolId, 'pending', k_msg_sync_offline);
      return Promise.resolve();
    }
    const running = this.#runs.get(toolId);
    if (running != null) return running;
    const run = this.#run(toolId).finally(() => {
      this.#runs.delete(toolId);
      if (this.#queued.delete(toolId) && this.#deps.isCurrent()) void this.sync(toolId);
    });
    this.#runs.set(toolId, run);
    return run;
  }

  #readLocal(document: ToolDocument, toolId: string): LocalState {
    const key = personalActivityKey(this.#deps.teacherId);
    const stored = objectAt(document.activities[toolId])[key];
    const normalise = this.#deps.rules.teaching?.[toolId]?.normalise;
    let data = readPersonalDocument(stored);
    if (normalise != null) data = normalise(data);
    return { data, hasLocal: isPersonalDocument(stored), mark: readMark(objectAt(document.teachingSync[toolId])[key]) };
  }

  #compared(toolId: string, data: { items: readonly unknown[]; settings?: unknown }): string {
    return canonicalJson(toolId === k_tool_timetable ? [data.items, data.settings ?? {}] : data.items);
  }

  #equal(toolId: string, local: PersonalDocument, cloud: CloudCopy): boolean {
    return this.#compared(toolId, local) === this.#compared(toolId, this.#cloudAsLocal(toolId, cloud, local.revision));
  }

  #cloudAsLocal(toolId: string, cloud: CloudCopy, revision: number): PersonalDocument {
    let data: PersonalDocument = { revision, items: cloud.items };
    if (toolId === k_tool_timetable) data = { ...data, schemaVersion: cloud.schemaVersion ?? 1, settings: cloud.settings ?? {} };
    const normalise = this.#deps.rules.teaching?.[toolId]?.normalise;
    return normalise != null ? normalise(data) : data;
  }

  #uploadBody(toolId: string, data: PersonalDocument, cloudRevision: number): unknown {
    const body: Record<string, unknown> = { revision: cloudRevision, items: data.items };
    if (toolId === k_tool_timetable) {
      body.schemaVersion = data.schemaVersion ?? 2;
      body.settings = isPlainObject(data.settings) ? data.settings : {};
    }
    return body;
  }

  #write(document: ToolDocument, toolId: string, data: PersonalDocument | null, mark: SyncMark): ToolDocument {
    const key = personalActivityKey(this.#deps.teacherId);
    const activities = data == null ? document.activities : { ...document.activities, [toolId]: { ...objectAt(document.activities[toolId]), [key]: data } };
    const teachingSync = { ...document.teachingSync, [toolId]: { ...objectAt(document.teachingSync[toolId]), [key]: mark } };
    return { ...document, activities, teachingSync } as ToolDocument;
  }

  // Under the tool lock: the change is made only while the teacher is current (else `Gone`)
  // and `check` accepts the local side as it is now (it throws what moved).
  async #underLock(toolId: string, check: (local: LocalState) => void, change: (document: ToolDocument, local: LocalState) => ToolDocument): Promise<void> {
    await this.#deps.store.update((document) => {
      if (!this.#deps.isCurrent()) throw new Gone();
      const local = this.#readLocal(document, toolId);
      check(local);
      return change(document, local);
    });
  }

  #adopt(document: ToolDocument, toolId: string, local: LocalState, cloud: CloudCopy): ToolDocument {
    const revision = local.data.revision + 1;
    return this.#write(document, toolId, this.#cloudAsLocal(toolId, cloud, revision), { localRevision: revision, cloudRevision: cloud.revision });
  }

  async #fetch(toolId: string): Promise<CloudCopy> {
    const reply = await this.#deps.api.getTeachingTool(toolId);
    if (!this.#deps.isCurrent()) throw new Gone();
    return readCloudCopy(toolId, reply);
  }

  async #upload(toolId: string, data: PersonalDocument, cloudRevision: number): Promise<number> {
    const reply = await this.#deps.api.saveTeachingTool(toolId, this.#uploadBody(toolId, data, cloudRevision));
    if (!this.#deps.isCurrent()) throw new Gone();
    const revision = isPlainObject(reply) ? reply.revision : undefined;
    if (!Number.isSafeInteger(revision) || (revision as number) < 0) throw new Error(k_msg_sync_failed);
    return revision as number;
  }

  async #attempt(toolId: string): Promise<boolean> {
    const cloud = await this.#fetch(toolId);
    const seen = this.#readLocal(this.#deps.store.read(), toolId);
    const decision: SyncDecision = decideSync({
      local: { hasLocal: seen.hasLocal, revision: seen.data.revision, itemCount: seen.data.items.length, mark: seen.mark },
      cloudRevision: cloud.revision,
      equal: seen.hasLocal && this.#equal(toolId, seen.data, cloud),
    });
    if (decision === 'conflict' || decision === 'synced') {
      this.#set(toolId, decision);
      return true;
    }
    const unchanged = (local: LocalState) => {
      if (local.data.revision !== seen.data.revision || !sameMark(local.mark, seen.mark)) throw new Retry();
    };
    if (decision !== 'upload') {
      await this.#underLock(toolId, unchanged, (document, local) =>
        decision === 'adopt'
          ? this.#adopt(document, toolId, local, cloud)
          : this.#write(document, toolId, null, { localRevision: local.data.revision, cloudRevision: cloud.revision }),
      );
      this.#set(toolId, 'synced');
      return true;
    }
    let saved: number;
    try {
      saved = await this.#upload(toolId, seen.data, cloud.revision);
    } catch (error) {
      if (error instanceof ApiError && error.code === k_code_revision_conflict) return false;
      throw error;
    }
    let moved = false;
    await this.#underLock(
      toolId,
      (local) => {
        if (!sameMark(local.mark, seen.mark)) throw new Retry();
        moved = local.data.revision !== seen.data.revision;
      },
      (document) => this.#write(document, toolId, null, { localRevision: seen.data.revision, cloudRevision: saved }),
    );
    if (moved) return false;
    this.#set(toolId, 'synced');
    return true;
  }

  async #run(toolId: string): Promise<void> {
    this.#set(toolId, 'checking');
    try {
      for (let attempt = 0; attempt < k_sync_attempts; attempt += 1) {
        if (!this.#deps.isCurrent()) return;
        try {
          if (await this.#attempt(toolId)) return;
        } catch (error) {
          if (!(error instanceof Retry)) throw error;
        }
      }
      this.#set(toolId, 'pending', k_msg_sync_busy);
    } catch (error) {
      if (error instanceof Gone || !this.#deps.isCurrent()) return;
      if (error instanceof ApiError && error.status === 404) this.#set(toolId, 'unavailable', k_msg_sync_unavailable);
      else this.#set(toolId, 'pending', failureMessage(error));
    }
  }

  // --- the teacher's choices ------------------------------------------------------------------

  async resolveConflict(toolId: string, choice: string): Promise<void> {
    if (!isTeachingTool(toolId) || (choice !== 'local' && choice !== 'cloud')) throw new Error(k_msg_choose_version);
    if (!this.#deps.isCurrent() || !this.#deps.online() || this.#deps.teacherId === '') throw new Error(k_msg_need_teacher_online);
    let cloud: CloudCopy;
    try {
      cloud = await this.#fetch(toolId);
    } catch (error) {
      if (error instanceof Gone) return;
      throw error;
    }
    const seen = this.#readLocal(this.#deps.store.read(), toolId);
    try {
      if (choice === 'cloud') {
        const settings = seen.data.settings;
        if (seen.hasLocal && (seen.data.items.length > 0 || (isPlainObject(settings) && Object.keys(settings).length > 0))) {
          try {
            this.#deps.local.setItem(backupKey(this.#deps.teacherId, toolId), JSON.stringify({ savedAt: this.#deps.now(), data: seen.data }));
          } catch {
            throw new Error(k_msg_backup_failed);
          }
          this.#changed();
        }
        await this.#underLock(
          toolId,
          (local) => {
            if (local.data.revision !== seen.data.revision) throw new Error(k_msg_local_moved);
          },
          (document, local) => this.#adopt(document, toolId, local, cloud),
        );
        this.#set(toolId, 'synced');
        return;
      }
      let saved: number;
      try {
        saved = await this.#upload(toolId, seen.data, cloud.revision);
      } catch (error) {
        if (error instanceof ApiError && error.code === k_code_revision_conflict) throw new Error(k_msg_cloud_moved);
        throw error;
      }
      let moved = false;
      await this.#underLock(
        toolId,
        (local) => {
          if (!sameMark(local.mark, seen.mark)) throw new Error(k_msg_mark_moved);
          moved = local.data.revision !== seen.data.revision;
        },
        (document) => this.#write(document, toolId, null, { localRevision: seen.data.revision, cloudRevision: saved }),
      );
      this.#set(toolId, 'synced');
      if (moved) this.noteLocalChange(toolId, k_msg_sync_saved);
    } catch (error) {
      if (error instanceof Gone) throw new Error(k_msg_teacher_changed);
      throw error;
    }
  }

  async restoreBackup(toolId: string): Promise<void> {
    let backup: unknown;
    let text: string | null;
    try {
      text = this.#deps.local.getItem(backupKey(this.#deps.teacherId, toolId));
      backup = text == null ? null : JSON.parse(text);
    } catch {
      throw new Error(k_msg_backup_unreadable);
    }
    const data = isPlainObject(backup) && isPlainObject(backup.data) ? backup.data : null;
    if (data == null || !Array.isArray(data.items)) throw new Error(k_msg_backup_missing);
    try {
      await this.#underLock(
        toolId,
        () => {},
        (document, local) => {
          let restored: PersonalDocument = { revision: local.data.revision + 1, items: data.items as unknown[] };
          if (toolId === k_tool_timetable) {
            restored = { ...restored, schemaVersion: data.schemaVersion ?? 2, settings: data.settings ?? {} };
          }
          const key = personalActivityKey(this.#deps.teacherId);
          return { ...document, activities: { ...document.activities, [toolId]: { ...objectAt(document.activities[toolId]), [key]: restored } } } as ToolDocument;
        },
      );
    } catch (error) {
      if (error instanceof Gone) throw new Error(k_msg_teacher_changed);
      throw error;
    }
    this.noteLocalChange(toolId, k_msg_sync_restored);
  }
}
