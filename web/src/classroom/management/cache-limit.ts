// Changing the classroom's local courseware cache limit: at most one change at a time, which
// checks the cache before a lowering, puts the new limit on the classroom record and writes
// "qv-cache-limit" only once the record shows it. A change that cannot finish in time leaves
// the previous limit in place.
//
// What an ended change leaves behind: refused or timed out before the record update, nothing;
// confirmed, the record and "qv-cache-limit" hold the new limit (or, when the write fails, the
// record alone, with a message saying so); a record that moved meanwhile is left as it is.
import { cacheLimitBytes, validUsage } from '../../courseware/queue-rules';
import type { BoundClassroomRecord } from '../../data/service-records';
import { shownFailure } from '../../ui/redact';

export const k_msg_limit_range = '请输入 1 至 200 GB 的缓存上限';
export const k_msg_usage_timeout = '本机占用核验超时，请重新同步后尝试。';
export const k_msg_downloads_active = '请等待当前下载完成或暂停后再调整';
export const k_msg_below_usage = '缓存上限不能小于已核验的本机物理占用，请重新同步后尝试。';
export const k_msg_not_confirmed = '缓存上限尚未确认保存，请重新同步后尝试。';
export const k_msg_limit_saved = '本地缓存上限已保存';
export const k_msg_limit_write_failed = '本次缓存上限已调整，但本机设置保存失败，请重试。';
export const k_msg_limit_changed = '缓存设置已变化，请重新同步后尝试。';
export const k_msg_usage_failed = '本机占用核验失败。';
export const k_msg_lower_retry = '请重新同步后尝试下调缓存上限。';
export const k_msg_limit_not_saved = '缓存上限未保存，请重试。';
export const k_usage_timeout_ms = 30_000;
export const k_confirm_timeout_ms = 5_000;
export const k_limit_min_gb = 1;
export const k_limit_max_gb = 200;
export const k_default_limit_gb = 20;

export interface CacheLimitDeps {
  readonly hasActiveDownloads: () => boolean;
  readonly readUsage: () => Promise<unknown>;
  // The classroom record as the page shows it now.
  readonly record: () => BoundClassroomRecord | null;
  readonly setRecord: (record: BoundClassroomRecord) => void;
  // Throws when the value cannot be kept.
  readonly writeStoredLimit: (limit: number) => void;
  readonly notify: (message: string) => void;
  readonly onBusy: (busy: boolean) => void;
}

interface Operation {
  readonly limit: number;
  readonly previous: number;
  readonly lowering: boolean;
  readonly classId: string;
  // True while the page is mounted and its epoch, class, identity and authentication hold.
  readonly active: () => boolean;
  pending: boolean;
  refused: string;
  timer: ReturnType<typeof setTimeout> | null;
}

function limitOf(record: BoundClassroomRecord | null): number {
  return record?.cacheLimit ?? k_default_limit_gb;
}

class Refusal extends Error {}

export class CacheLimitChanger {
  readonly #deps: CacheLimitDeps;
  #operation: Operation | null = null;

  constructor(deps: CacheLimitDeps) {
    this.#deps = deps;
  }

  get busy(): boolean {
    return this.#operation != null;
  }

  async change(value: unknown, active: () => boolean): Promise<void> {
    if (this.#operation != null) return;
    const limit = typeof value === 'string' && value.trim() !== '' ? Number(value) : typeof value === 'number' ? value : Number.NaN;
    if (!Number.isFinite(limit) || limit < k_limit_min_gb || limit > k_limit_max_gb) {
      this.#deps.notify(k_msg_limit_range);
      return;
    }
    const record = this.#deps.record();
    if (record == null) return;
    const previous = limitOf(record);
    const operation: Operation = { limit, previous, lowering: limit < previous, classId: record.id, active, pending: false, refused: '', timer: null };
    this.#operation = operation;
    this.#deps.onBusy(true);
    operation.timer = setTimeout(() => this.#end(operation, k_msg_usage_timeout), k_usage_timeout_ms);
    try {
      if (operation.lowering) await this.#checkLowering(operation);
      if (this.#operation !== operation) return;
      if (!operation.active()) {
        this.#end(operation, '');
        return;
      }
      operation.pending = true;
      if (operation.timer != null) clearTimeout(operation.timer);
      operation.timer = setTimeout(() => this.#end(operation, k_msg_not_confirmed), k_confirm_timeout_ms);
      this.#updateRecord(operation);
    } catch (failure) {
      this.#end(operation, this.#failureText(operation, failure));
      return;
    }
    this.confirm();
  }

  // Called whenever the record's class or limit, the busy flag or the page's epoch changed.
  confirm(): void {
    const operation = this.#operation;
    if (operation == null) return;
    if (!operation.active()) {
      this.#end(operation, '');
      return;
    }
    if (operation.refused !== '') {
      this.#end(operation, operation.refused);
      return;
    }
    if (!operation.pending) return;
    const shown = limitOf(this.#deps.record());
    if (shown === operation.limit) {
      try {
        this.#deps.writeStoredLimit(operation.limit);
      } catch {
        this.#end(operation, k_msg_limit_write_failed);
        return;
      }
      this.#end(operation, k_msg_limit_saved);
      return;
    }
    if (shown !== operation.previous) this.#end(operation, k_msg_limit_changed);
  }

  // The page went away or its epoch moved: the change ends without a word.
  cancel(): void {
    if (this.#operation != null) this.#end(this.#operation, '');
  }

  async #checkLowering(operation: Operation): Promise<void> {
    if (this.#deps.hasActiveDownloads()) throw new Refusal(k_msg_downloads_active);
    const usage = validUsage(await this.#deps.readUsage());
    if (this.#operation !== operation || !operation.active()) return;
    if (this.#deps.hasActiveDownloads()) throw new Refusal(k_msg_downloads_active);
    if (cacheLimitBytes({ cacheLimit: operation.limit }) < usage.usedBytes) throw new Refusal(k_msg_below_usage);
  }

  #updateRecord(operation: Operation): void {
    const record = this.#deps.record();
    if (this.#operation !== operation || record == null || record.id !== operation.classId || limitOf(record) !== operation.previous) return;
    if (operation.lowering && this.#deps.hasActiveDownloads()) {
      operation.refused = k_msg_downloads_active;
      return;
    }
    this.#deps.setRecord({ ...record, cacheLimit: operation.limit });
  }

  #failureText(operation: Operation, failure: unknown): string {
    const text = shownFailure(failure, '');
    if (operation.lowering) return `${text || k_msg_usage_failed} ${k_msg_lower_retry}`;
    return text || k_msg_limit_not_saved;
  }

  #end(operation: Operation, message: string): void {
    if (this.#operation !== operation) return;
    if (operation.timer != null) clearTimeout(operation.timer);
    const wasActive = operation.active();
    this.#operation = null;
    this.#deps.onBusy(false);
    if (message !== '' && wasActive) this.#deps.notify(message);
  }
}
