// The classroom computer's courseware download queue: every item published to the bound class
// is fetched into the native cache by itself, two at a time and only within the class's cache
// limit; each download is registered as an attempt at the service and its progress reported
// there; the native progress events move the item's status; a maintenance pass keeps the items
// in step with what the cache really holds and the cache pruned to the limit.
//
// One object for the life of the main window's interface. It holds no React: the root feeds it
// the current values after every render (`update`) and reads its outputs through
// `subscribe`/`getSnapshot`. Every step after an await checks the guard taken when its
// operation began (mounted, same identity revision, still authenticated, same mode and class)
// and stops silently when it no longer holds.
import { ApiError, failureText, isCancellation, k_code_request_failed } from '../api/errors';
import type { BoundClassroomRecord, CoursewareFile, CoursewareStatus } from '../data/service-records';
import type { CacheEntry, CacheUsage, CoursewareDownloadProgress, DownloadRequest, PruneRequest } from '../native/records';
import { reconcileItem, repairMissing } from './reconcile';
import {
  attemptOf,
  cacheLimitBytes,
  itemsToStart,
  k_admission_rounds,
  k_code_attempt_changed,
  k_code_attempt_failed,
  k_code_cache_limit,
  k_code_cache_unavailable,
  k_code_download_failed,
  k_error_message_limit,
  k_maintenance_interval_ms,
  k_max_active,
  k_msg_attempt_changed,
  k_msg_limit_reached,
  k_msg_no_entry,
  k_msg_other_version,
  k_msg_preserved_prefix,
  k_msg_space_changing,
  k_msg_transfer_over,
  k_receipt_initial,
  newerAttempt,
  publicationOf,
  pruneLists,
  pruneRequest,
  quarantineOwner,
  QueueFailure,
  receiptKey,
  receiptProgress,
  reservedNeed,
  shouldSendReceipt,
  spaceNeeded,
  validListing,
  validUsage,
  versionKey,
  type Attempt,
  type ReceiptState,
} from './queue-rules';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

export type FilesUpdate = (current: readonly CoursewareFile[]) => readonly CoursewareFile[];

// The root's current values, read at the moment they are needed.
export interface QueueHost {
  mode(): string;
  setupOpen(): boolean;
  authenticated(): boolean;
  identityRevision(): number;
  classroom(): BoundClassroomRecord | null;
  files(): readonly CoursewareFile[];
  setFiles(update: FilesUpdate): void;
  online(): boolean;
  notify(message: string): void;
  // The complete sync that says which versions the class still wants, or null before one.
  retention(): { readonly identityRevision: number; readonly classroomId: string } | null;
}

export interface QueueNative {
  listCache(): Promise<unknown>;
  readUsage(): Promise<unknown>;
  prune(request: PruneRequest): Promise<unknown>;
  recover(publicationId: string, versionId: string): Promise<unknown>;
  download(request: DownloadRequest): Promise<unknown>;
  pause(publicationId: string): Promise<unknown>;
  resume(publicationId: string): Promise<unknown>;
  // Listens to "courseware-download-progress" until the returned operation is called.
  onProgress(handler: (event: CoursewareDownloadProgress) => void): () => void;
}

export interface AttemptBody {
  readonly versionId: string;
  readonly attemptId: string;
  readonly expectedAttemptId: string | null;
}

export interface ReceiptBody {
  readonly versionId: string;
  readonly attemptId?: string | undefined;
  readonly status: string;
  readonly progress: number;
  readonly errorCode?: string | undefined;
  readonly errorMessage?: string | undefined;
}

export interface QueueService {
  startAttempt(publicationId: string, body: AttemptBody, idempotencyKey: string): Promise<unknown>;
  receipt(publicationId: string, body: ReceiptBody): Promise<unknown>;
}

export interface QueueDeps {
  readonly native: QueueNative;
  readonly service: QueueService;
  readonly newId?: () => string;
  readonly now?: () => number;
  // Whether the web view itself reports a network.
  readonly networkUp?: () => boolean;
}

export interface QueueSnapshot {
  readonly cacheEntries: readonly CacheEntry[];
  readonly cacheUsage: CacheUsage | null;
}

interface Start {
  readonly publicationId: string;
  readonly versionId: string;
  readonly downloadId: string;
  readonly guard: () => boolean;
  attempt: Attempt | null;
  registered: boolean;
}

interface Transfer {
  readonly versionId: string;
  readonly attemptId: string | null;
  readonly downloadId: string;
  readonly guard: () => boolean;
}

interface Waiter {
  readonly promise: Promise<void>;
  readonly resolve: () => void;
}

interface KeyReceipt extends ReceiptState {
  chain: Promise<void>;
}

const k_progress_statuses: ReadonlySet<string> = new Set(['downloading', 'verifying', 'paused', 'downloaded']);
const k_receipt_event_statuses: ReadonlySet<string> = new Set(['downloading', 'verifying', 'paused']);
const k_paused_on_stop: ReadonlySet<CoursewareStatus> = new Set(['downloading', 'verifying']);
const k_no_entries: readonly CacheEntry[] = [];

function waiter(): Waiter {
  let resolve: () => void = () => {};
  const promise = new Promise<void>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

function sameVersion(publicationId: string, versionId: string): (item: CoursewareFile) => boolean {
  return (item) => publicationOf(item) === publicationId && item.versionId === versionId;
}

// The fields a listing may change; when none differs the item stays the same record.
function listingChanged(before: CoursewareFile, after: CoursewareFile): boolean {
  return (
    before.status !== after.status ||
    before.progress !== after.progress ||
    (before.localPath ?? '') !== (after.localPath ?? '') ||
    (before.cachedVersionId ?? '') !== (after.cachedVersionId ?? '') ||
    (before.previousLocalPath ?? '') !== (after.previousLocalPath ?? '') ||
    Boolean(before.openingPreviousVersion) !== Boolean(after.openingPreviousVersion) ||
    Boolean(before.cacheCheckFailed) !== Boolean(after.cacheCheckFailed)
  );
}

// The item with `fields` set; the same record when they already hold, so an unchanged item
// does not re-render the list (and does not wake the scheduler again).
function assign(item: CoursewareFile, fields: Partial<CoursewareFile>): CoursewareFile {
  for (const [key, value] of Object.entries(fields)) {
    if ((item as unknown as Record<string, unknown>)[key] !== value) return { ...item, ...fields };
  }
  return item;
}

function serviceAttempt(reply: unknown): (Attempt & { readonly active: boolean }) | null {
  if (reply == null || typeof reply !== 'object') return null;
  const record = reply as { attemptId?: unknown; attemptNumber?: unknown; active?: unknown };
  const number = Number.isSafeInteger(record.attemptNumber) && (record.attemptNumber as number) >= 0 ? (record.attemptNumber as number) : 0;
  return { id: typeof record.attemptId === 'string' ? record.attemptId : null, number, active: record.active !== false };
}

function failureCode(failure: unknown): string {
  if (failure instanceof ApiError && failure.code && failure.code !== k_code_request_failed) return failure.code;
  if (failure != null && typeof failure === 'object') {
    const code = (failure as { code?: unknown }).code;
    if (typeof code === 'string' && code !== '' && code !== k_code_request_failed) return code;
  }
  return k_code_attempt_failed;
}

export class DownloadQueue {
  readonly #host: QueueHost;
  readonly #native: QueueNative;
  readonly #service: QueueService;
  readonly #newId: () => string;
  readonly #now: () => number;
  readonly #networkUp: () => boolean;

  #mounted = false;
  #epoch = 0;
  #files: readonly CoursewareFile[] = [];
  #seenFiles: readonly CoursewareFile[] | null = null;
  #seenConditions = '';
  #seenListingKey = '';
  #passKey: string | null = null;
  #passRunning = false;
  #passAgain = false;
  #interval: ReturnType<typeof setInterval> | null = null;
  #stopProgress: (() => void) | null = null;

  readonly #active = new Set<string>();
  readonly #waiters = new Map<string, Waiter>();
  readonly #transfers = new Map<string, Transfer>();
  readonly #reservations = new Map<string, CoursewareFile>();
  #generation = 0;
  readonly #waitingOnPause = new Set<string>();
  readonly #suppressed = new Set<string>();
  // Versions this queue has taken a slot for; only the others' running statuses are orphans.
  readonly #startedHere = new Set<string>();
  readonly #receipts = new Map<string, KeyReceipt>();
  #entries: readonly CacheEntry[] = k_no_entries;
  #usage: CacheUsage | null = null;

  #snapshot: QueueSnapshot = { cacheEntries: k_no_entries, cacheUsage: null };
  readonly #listeners = new Set<() => void>();

  constructor(host: QueueHost, deps: QueueDeps) {
    this.#host = host;
    this.#native = deps.native;
    this.#service = deps.service;
    this.#newId = deps.newId ?? (() => crypto.randomUUID());
    this.#now = deps.now ?? (() => Date.now());
    this.#networkUp = deps.networkUp ?? (() => typeof navigator === 'undefined' || navigator.onLine !== false);
  }

  // --- life and outputs ---

  // Starts listening and the 5-minute passes; answers the operation that ends both.
  mount(): () => void {
    this.#mounted = true;
    this.#epoch += 1;
    this.#stopProgress = this.#native.onProgress((event) => this.#onProgress(event));
    this.#interval = setInterval(() => this.#triggerPass(), k_maintenance_interval_ms);
    this.#seenConditions = '';
    this.#seenListingKey = '';
    this.#passKey = null;
    this.update();
    return () => {
      this.#mounted = false;
      this.#epoch += 1;
      this.#stopProgress?.();
      this.#stopProgress = null;
      if (this.#interval != null) clearInterval(this.#interval);
      this.#interval = null;
    };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): QueueSnapshot => this.#snapshot;

  // Takes the root's current values after a render: the scheduler runs on every change of the
  // list or of the conditions, the maintenance pass on every change of what it depends on.
  update(): void {
    if (!this.#mounted) return;
    const host = this.#host;
    const files = host.files();
    const filesChanged = files !== this.#seenFiles;
    if (filesChanged) {
      this.#seenFiles = files;
      this.#files = files;
    }
    const conditions = JSON.stringify([host.mode(), host.setupOpen(), host.authenticated(), host.online(), host.identityRevision()]);
    const conditionsChanged = conditions !== this.#seenConditions;
    this.#seenConditions = conditions;

    const listingKey = `${host.identityRevision()}:${host.mode()}`;
    if (listingKey !== this.#seenListingKey) {
      this.#seenListingKey = listingKey;
      if (host.mode() === 'classroom') this.#loadListing();
    }

    const passKey = this.#maintenanceKey();
    if (passKey !== this.#passKey) {
      this.#passKey = passKey;
      if (passKey != null) this.#triggerPass();
    }
    this.#publish();
    if (filesChanged || conditionsChanged) this.#schedule();
  }

  hasActiveCacheDownloads(): boolean {
    return this.#active.size > 0;
  }

  setCacheEntries(entries: readonly CacheEntry[]): void {
    this.#entries = [...entries];
    this.#publish();
  }

  // --- starting a download ---

  // Never rejects: a failure ends up in the item and in a toast.
  async downloadFile(item: CoursewareFile, options: { automatic?: boolean } = {}): Promise<void> {
    try {
      await this.#start(item, options.automatic === true);
    } catch (error) {
      console.error('courseware download step failed', error);
    }
  }

  async pauseDownload(item: CoursewareFile): Promise<void> {
    if (!this.#acting()) return;
    const publicationId = publicationOf(item);
    if (!this.#active.has(publicationId)) return;
    const guard = this.#capture();
    try {
      await this.#native.pause(publicationId);
    } catch {
      // A pause that fails leaves the item as it was.
      return;
    }
    if (!guard()) return;
    const transfer = this.#transfers.get(publicationId);
    const attemptId = transfer?.attemptId ?? item.serverDownloadAttemptId ?? null;
    this.#patch(
      (candidate) => sameVersion(publicationId, item.versionId)(candidate) && (candidate.serverDownloadAttemptId ?? null) === attemptId,
      (candidate) => assign(candidate, {
        status: 'paused' }),
    );
  }

  // Pauses everything and forgets the service state (before a change of class).
  async stopWorkspaceDownloads(): Promise<void> {
    const revision = this.#host.identityRevision();
    const active = [...this.#active];
    if (this.#host.identityRevision() === revision) {
      this.#patch(
        (item) => active.includes(publicationOf(item)) && k_paused_on_stop.has(item.status),
        (item) => assign(item, { status: 'paused' }),
      );
    }
    this.#receipts.clear();
    this.#suppressed.clear();
    this.#startedHere.clear();
    this.#entries = k_no_entries;
    this.#usage = null;
    this.#publish();
    await Promise.all(active.map((publicationId) => this.#native.pause(publicationId).catch(() => {})));
  }

  async #start(item: CoursewareFile, automatic: boolean): Promise<void> {
    if (!this.#acting()) return;
    const host = this.#host;
    const publicationId = publicationOf(item);
    if (publicationId === '') return;
    const key = versionKey(publicationId, item.versionId);
    if (item.transferAvailable === false) {
      // Said once per version for the scheduler's starts, each time for a click.
      if (automatic && this.#suppressed.has(key)) return;
      if (automatic) this.#suppressed.add(key);
      host.notify(k_msg_transfer_over);
      return;
    }
    if (automatic && this.#suppressed.has(key)) return;
    if (!automatic) this.#suppressed.delete(key);

    if (this.#active.has(publicationId)) {
      // Only a paused transfer is waited for, and only by one restart.
      if (item.status !== 'paused' || this.#waitingOnPause.has(publicationId)) return;
      this.#waitingOnPause.add(publicationId);
      const guard = this.#capture();
      try {
        await this.#waiters.get(publicationId)?.promise;
      } finally {
        this.#waitingOnPause.delete(publicationId);
      }
      if (!guard()) return;
      const current = this.#current(publicationId, item.versionId);
      if (current != null) await this.#start(current, false);
      return;
    }

    const match = sameVersion(publicationId, item.versionId);
    if (!host.online() || !this.#networkUp()) {
      this.#patch(match, (candidate) => assign(candidate, { status: 'offline' }));
      return;
    }
    if (this.#active.size >= k_max_active) {
      this.#patch(match, (candidate) => assign(candidate, { status: 'queued' }));
      return;
    }

    // From here the slot is held: checked and taken with no await in between.
    this.#active.add(publicationId);
    this.#startedHere.add(key);
    const slot = waiter();
    this.#waiters.set(publicationId, slot);
    const start: Start = {
      publicationId,
      versionId: item.versionId,
      downloadId: this.#newId(),
      guard: this.#capture(),
      attempt: null,
      registered: false,
    };
    try {
      await this.#run(start, item);
    } finally {
      this.#release(start, slot);
    }
    if (start.guard()) await this.#refreshUsage(start.guard);
  }

  async #run(start: Start, item: CoursewareFile): Promise<void> {
    const { publicationId, versionId, guard } = start;
    const match = sameVersion(publicationId, versionId);

    let admitted: { readonly exact: CacheEntry | undefined } | null;
    try {
      admitted = await this.#admit(start, item);
    } catch (failure) {
      if (!guard() || !(failure instanceof QueueFailure)) return;
      const unavailable = failure.code === k_code_cache_unavailable;
      this.#patch(match, (candidate) => assign(candidate, {
        status: unavailable && candidate.localPath ? candidate.status : 'failed',
        cacheCheckFailed: unavailable ? true : candidate.cacheCheckFailed,
        downloadErrorCode: failure.code,
        downloadErrorMessage: failure.message,
      }));
      this.#toast(start, failure.message);
      return;
    }
    if (admitted == null) return;
    this.#patch(match, (candidate) => (candidate.cacheCheckFailed ? { ...candidate, cacheCheckFailed: false } : candidate));
    const { exact } = admitted;

    const before = this.#current(publicationId, versionId) ?? item;
    if (!(exact != null && before.serverDownloadStatus === 'downloaded')) {
      if (!(await this.#register(start, before))) return;
    }

    if (exact != null) {
      const shown = this.#current(publicationId, versionId) ?? before;
      this.#patchStart(start, (candidate) => assign(candidate, {
        status: 'ready',
        progress: 100,
        localPath: exact.localPath,
        cachedVersionId: exact.versionId,
        previousLocalPath: '',
        openingPreviousVersion: false,
        downloadErrorCode: '',
      }));
      if (shown.serverDownloadStatus !== 'downloaded') {
        void this.reportDownloadReceipt(shown, 'downloading', 0, '', true);
        void this.reportDownloadReceipt(shown, 'downloaded', 100, '', true);
      }
      return;
    }

    try {
      await this.#native.resume(publicationId);
    } catch (failure) {
      if (guard()) this.#toast(start, failureText(failure));
      return;
    }
    if (!guard()) return;
    const running = this.#current(publicationId, versionId) ?? before;
    this.#patchStart(start, (candidate) => assign(candidate, { status: 'downloading', serverDownloadStatus: 'downloading' }));
    void this.reportDownloadReceipt(running, 'downloading', running.progress, '', true);

    let result: unknown;
    try {
      result = await this.#native.download({
        publicationId,
        versionId,
        downloadId: start.downloadId,
        originalName: shownText(item.originalName),
        sha256: item.sha256,
        sizeBytes: item.sizeBytes,
      });
    } catch (failure) {
      if (guard()) this.#failDownload(start, failureText(failure));
      return;
    }
    if (!guard()) return;
    const answer = (result ?? {}) as { entry?: unknown; paused?: unknown; preservedPath?: unknown };
    if (answer.paused === true) {
      this.#patchStart(start, (candidate) => assign(candidate, { status: 'paused' }));
      const paused = this.#current(publicationId, versionId) ?? running;
      void this.reportDownloadReceipt(paused, 'paused', paused.progress, '', true);
      return;
    }
    const entry = answer.entry as CacheEntry | null | undefined;
    if (entry == null || typeof entry !== 'object') {
      this.#failDownload(start, k_msg_no_entry);
      return;
    }
    if (entry.versionId !== versionId) {
      this.#failDownload(start, k_msg_other_version);
      return;
    }
    this.#entries = [...this.#entries.filter((listed) => !(listed.publicationId === entry.publicationId && listed.versionId === entry.versionId)), entry];
    this.#publish();
    const done = this.#current(publicationId, versionId) ?? running;
    this.#patchStart(start, (candidate) => assign(candidate, {
      status: 'ready',
      progress: 100,
      serverDownloadStatus: 'downloaded',
      serverDownloadProgress: 100,
      localPath: entry.localPath,
      cachedVersionId: entry.versionId,
      previousLocalPath: '',
      openingPreviousVersion: false,
      downloadErrorCode: '',
      downloadErrorMessage: '',
    }));
    void this.reportDownloadReceipt(done, 'downloaded', 100, '', true);
    if (typeof answer.preservedPath === 'string' && answer.preservedPath !== '') {
      this.#toast(start, `${k_msg_preserved_prefix}${answer.preservedPath}`);
    }
  }

  // Listing, recovery, pruning and a stable reading of the space; answers the cached entry of
  // the version (if any), null when the guard was lost, or throws the admission failure.
  async #admit(start: Start, item: CoursewareFile): Promise<{ readonly exact: CacheEntry | undefined } | null> {
    const { publicationId, versionId, guard } = start;
    const find = (entries: readonly CacheEntry[]) =>
      entries.find((entry) => entry.publicationId === publicationId && entry.versionId === versionId);

    let entries = await this.#list();
    if (!guard()) return null;
    let exact = find(entries);
    if (exact == null) {
      let recovered: unknown = null;
      try {
        recovered = await this.#native.recover(publicationId, versionId);
      } catch {
        // A catalog that cannot be used found nothing.
      }
      if (!guard()) return null;
      if (recovered != null) {
        entries = await this.#list();
        if (!guard()) return null;
        exact = find(entries);
      }
    }
    const limit = cacheLimitBytes(this.#host.classroom());
    let usage = await this.#readUsage();
    if (!guard()) return null;
    if (exact == null) {
      const need = spaceNeeded(item, usage);
      const target = limit - need - reservedNeed(this.#reservations.values(), entries, usage);
      try {
        await this.#native.prune(pruneRequest(target, this.#pruneLists()));
      } catch {
        // The admission below decides on what the cache holds.
      }
      if (!guard()) return null;
      const seen = this.#files;
      entries = await this.#list();
      if (!guard()) return null;
      this.#applyListing(seen, entries, false);
    }
    this.#entries = entries;
    this.#publish();

    let stable = false;
    for (let round = 0; round < k_admission_rounds && !stable; round += 1) {
      const generation = this.#generation;
      entries = await this.#list();
      usage = await this.#readUsage();
      if (!guard()) return null;
      stable = generation === this.#generation;
    }
    if (!stable) throw new QueueFailure(k_msg_space_changing, k_code_cache_limit);
    this.#usage = usage;
    this.#publish();
    exact = find(entries);
    if (exact == null) {
      const need = spaceNeeded(item, usage);
      if (usage.usedBytes + need + reservedNeed(this.#reservations.values(), entries, usage) > limit) {
        throw new QueueFailure(k_msg_limit_reached, k_code_cache_limit);
      }
      this.#reservations.set(start.downloadId, item);
      this.#generation += 1;
    }
    return { exact };
  }

  // Registers the attempt at the service; answers whether the download goes on.
  async #register(start: Start, item: CoursewareFile): Promise<boolean> {
    const { publicationId, versionId, guard } = start;
    const attemptId = this.#newId();
    let reply: unknown = null;
    let legacy = false;
    try {
      reply = await this.#service.startAttempt(
        publicationId,
        { versionId, attemptId, expectedAttemptId: item.serverDownloadAttemptId ?? null },
        attemptId,
      );
    } catch (failure) {
      if (!guard() || isCancellation(failure)) return false;
      if (failure instanceof ApiError && failure.status === 404) {
        // The service keeps no attempts: receipts go without one.
        legacy = true;
      } else {
        const code = failureCode(failure);
        const changed = code === k_code_attempt_changed;
        if (changed) this.#suppressed.add(versionKey(publicationId, versionId));
        const message = changed ? k_msg_attempt_changed : shownFailure(failure);
        this.#patch(sameVersion(publicationId, versionId), (candidate) => assign(candidate, {
          status: 'failed',
          downloadErrorCode: code,
          downloadErrorMessage: message,
        }));
        this.#toast(start, message);
        return false;
      }
    }
    if (!guard()) return false;
    if (legacy) {
      start.attempt = { id: null, number: 0 };
    } else {
      const answered = serviceAttempt(reply) ?? { id: null, number: 0, active: true };
      const current = this.#current(publicationId, versionId);
      const overtaken = current != null && newerAttempt(attemptOf(current), answered);
      if (!answered.active || overtaken) {
        this.#suppressed.add(versionKey(publicationId, versionId));
        this.#patch(sameVersion(publicationId, versionId), (candidate) => assign(candidate, {
          downloadErrorCode: answered.active ? k_code_attempt_changed : '',
          downloadErrorMessage: k_msg_attempt_changed,
        }));
        this.#toast(start, k_msg_attempt_changed);
        return false;
      }
      start.attempt = { id: answered.id, number: answered.number };
      start.registered = true;
      this.#patch(
        (candidate) => sameVersion(publicationId, versionId)(candidate) && !newerAttempt(attemptOf(candidate), answered),
        (candidate) => assign(candidate, {
          serverDownloadAttemptId: answered.id,
          serverDownloadAttemptNumber: answered.number,
          serverDownloadStatus: 'queued',
          serverDownloadProgress: 0,
        }),
      );
    }
    this.#transfers.set(publicationId, { versionId, attemptId: start.attempt.id, downloadId: start.downloadId, guard });
    return true;
  }

  #failDownload(start: Start, message: string): void {
    const status: CoursewareStatus = this.#networkUp() ? 'failed' : 'offline';
    this.#patchStart(start, (candidate) => assign(candidate, { status,
      downloadErrorCode: k_code_download_failed,
      downloadErrorMessage: message,
    }));
    const current = this.#current(start.publicationId, start.versionId);
    if (current != null) void this.reportDownloadReceipt(current, status, current.progress, message, true);
    this.#toast(start, message);
  }

  #release(start: Start, slot: Waiter): void {
    const { publicationId } = start;
    if (start.registered && start.attempt != null) {
      const current = this.#current(publicationId, start.versionId);
      if (current != null && newerAttempt(attemptOf(current), start.attempt)) {
        this.#suppressed.add(versionKey(publicationId, start.versionId));
      }
    }
    this.#active.delete(publicationId);
    if (this.#waiters.get(publicationId) === slot) this.#waiters.delete(publicationId);
    if (this.#transfers.get(publicationId)?.downloadId === start.downloadId) this.#transfers.delete(publicationId);
    if (this.#reservations.delete(start.downloadId)) this.#generation += 1;
    slot.resolve();
    // The freed slot goes to the next waiting item once the restart of a paused one had its turn.
    queueMicrotask(() => this.#schedule());
  }

  // --- progress and receipts ---

  #onProgress(event: CoursewareDownloadProgress): void {
    if (event == null || typeof event !== 'object') return;
    const { publicationId, versionId } = event;
    if (typeof publicationId !== 'string' || typeof versionId !== 'string' || versionId === '') return;
    const transfer = this.#transfers.get(publicationId);
    if (transfer == null || !transfer.guard() || transfer.downloadId !== event.downloadId || transfer.versionId !== versionId) return;
    const item = this.#current(publicationId, versionId);
    if (item == null || (item.serverDownloadAttemptId ?? null) !== transfer.attemptId) return;
    if (!k_progress_statuses.has(event.status)) return;
    const status: CoursewareStatus = event.status === 'downloaded' ? 'verifying' : (event.status as CoursewareStatus);
    const progress = typeof event.progress === 'number' && Number.isFinite(event.progress) ? Math.min(100, Math.max(0, event.progress)) : item.progress;
    this.#patch(
      (candidate) => sameVersion(publicationId, versionId)(candidate) && (candidate.serverDownloadAttemptId ?? null) === transfer.attemptId,
      (candidate) => (candidate.status === status && candidate.progress === progress ? candidate : { ...candidate, status, progress }),
    );
    if (k_receipt_event_statuses.has(event.status)) void this.reportDownloadReceipt(item, event.status, progress);
  }

  // Sends a download receipt, throttled per publication, version and attempt; receipts of one
  // key go out one after the other. Answers the key's chain.
  reportDownloadReceipt(item: CoursewareFile, status: string, progress: number, message = '', force = false): Promise<void> {
    if (this.#host.mode() !== 'classroom') return Promise.resolve();
    const publicationId = publicationOf(item);
    if (publicationId === '' || !item.versionId) return Promise.resolve();
    const attemptId = item.serverDownloadAttemptId ?? null;
    const key = receiptKey(publicationId, item.versionId, attemptId);
    const last = this.#receipts.get(key);
    const shown = receiptProgress(progress);
    const now = this.#now();
    if (!shouldSendReceipt(last ?? k_receipt_initial, status, shown, force, now)) return last?.chain ?? Promise.resolve();
    const guard = this.#capture();
    const state: KeyReceipt = { status, progress: shown, reportedAt: now, chain: Promise.resolve() };
    const body: ReceiptBody = {
      versionId: item.versionId,
      ...(attemptId != null ? { attemptId } : {}),
      status,
      progress: shown,
      ...(message !== '' ? { errorCode: k_code_download_failed, errorMessage: message.slice(0, k_error_message_limit) } : {}),
    };
    state.chain = (last?.chain ?? Promise.resolve())
      .then(async () => {
        if (!guard()) return;
        await this.#service.receipt(publicationId, body);
      })
      .catch(() => {
        // Dropped without a message; the next receipt of the key is not throttled away.
        if (this.#receipts.get(key) === state) this.#receipts.delete(key);
      });
    this.#receipts.set(key, state);
    return state.chain;
  }

  // The sync engine's report of a file already cached in its current version.
  reportDownloaded(item: CoursewareFile): void {
    void this.reportDownloadReceipt(item, 'downloaded', 100);
  }

  // --- scheduler and maintenance ---

  #schedule(): void {
    const host = this.#host;
    if (!this.#acting() || !host.online()) return;
    const classId = host.classroom()?.id;
    if (classId == null) return;
    const items = this.#files.filter((item) => item.classIds.includes(classId));
    for (const item of itemsToStart(items, this.#active, this.#suppressed, this.#startedHere)) void this.downloadFile(item, { automatic: true });
  }

  #maintenanceKey(): string | null {
    const host = this.#host;
    const classroom = host.classroom();
    if (!this.#acting() || classroom == null) return null;
    const retention = host.retention();
    const pairs = this.#files
      .filter((item) => item.transferAvailable !== false)
      .map((item) => versionKey(publicationOf(item), item.versionId))
      .sort();
    return JSON.stringify([
      host.identityRevision(),
      classroom.id,
      classroom.cacheLimit ?? null,
      retention?.identityRevision ?? null,
      retention?.classroomId ?? null,
      [...new Set(pairs)],
    ]);
  }

  #triggerPass(): void {
    if (this.#passKey == null) return;
    if (this.#passRunning) {
      this.#passAgain = true;
      return;
    }
    this.#passRunning = true;
    void (async () => {
      try {
        do {
          this.#passAgain = false;
          await this.#pass().catch(() => {});
        } while (this.#passAgain && this.#passKey != null && this.#mounted);
      } finally {
        this.#passRunning = false;
      }
    })();
  }

  async #pass(): Promise<void> {
    const key = this.#passKey;
    const guard = this.#capture();
    const current = () => guard() && this.#passKey === key;
    this.#usage = null;
    this.#publish();

    let seen = this.#files;
    let entries: CacheEntry[];
    try {
      entries = validListing(await this.#native.listCache());
    } catch {
      if (current()) this.#applyListing(seen, null, false);
      return;
    }
    if (!current()) return;
    this.#applyListing(seen, entries, true);
    await this.#native.prune(pruneRequest(cacheLimitBytes(this.#host.classroom()), this.#pruneLists()));
    if (!current()) return;
    seen = this.#files;
    try {
      entries = validListing(await this.#native.listCache());
    } catch {
      if (current()) this.#applyListing(seen, null, false);
      return;
    }
    if (!current()) return;
    this.#entries = entries;
    this.#applyListing(seen, entries, false);
    this.#publish();
    const usage = validUsage(await this.#native.readUsage());
    if (!current()) return;
    this.#usage = usage;
    this.#publish();
  }

  #loadListing(): void {
    const guard = this.#capture();
    this.#native
      .listCache()
      .then(validListing)
      .then((entries) => {
        if (!guard()) return;
        this.#entries = entries;
        this.#publish();
      })
      .catch(() => {
        // The previous listing stays.
      });
  }

  async #refreshUsage(guard: () => boolean): Promise<void> {
    let usage: CacheUsage | null = null;
    try {
      usage = validUsage(await this.#native.readUsage());
    } catch {
      usage = null;
    }
    if (!guard()) return;
    this.#usage = usage;
    this.#publish();
  }

  // --- helpers ---

  #acting(): boolean {
    const host = this.#host;
    return this.#mounted && host.mode() === 'classroom' && !host.setupOpen() && host.authenticated() !== false;
  }

  #capture(): () => boolean {
    const host = this.#host;
    const epoch = this.#epoch;
    const revision = host.identityRevision();
    const mode = host.mode();
    const classId = host.classroom()?.id ?? null;
    return () =>
      this.#mounted &&
      this.#epoch === epoch &&
      host.identityRevision() === revision &&
      host.authenticated() !== false &&
      host.mode() === mode &&
      (host.classroom()?.id ?? null) === classId;
  }

  #current(publicationId: string, versionId: string): CoursewareFile | undefined {
    return this.#files.find(sameVersion(publicationId, versionId));
  }

  #toast(start: Start, message: string): void {
    if (message === '' || !start.guard()) return;
    const current = this.#current(start.publicationId, start.versionId);
    if (current == null) return;
    if (start.registered && start.attempt != null && newerAttempt(attemptOf(current), start.attempt)) return;
    this.#host.notify(shownFailure(message));
  }

  async #list(): Promise<CacheEntry[]> {
    let listing: unknown;
    try {
      listing = await this.#native.listCache();
    } catch {
      listing = null;
    }
    return validListing(listing);
  }

  async #readUsage(): Promise<CacheUsage> {
    let raw: unknown;
    try {
      raw = await this.#native.readUsage();
    } catch {
      raw = null;
    }
    return validUsage(raw);
  }

  #pruneLists() {
    const host = this.#host;
    const classroom = host.classroom();
    const retention = host.retention();
    const allowed =
      classroom != null && retention != null && retention.classroomId === classroom.id && retention.identityRevision === host.identityRevision();
    const items = classroom == null ? [] : this.#files.filter((item) => item.classIds.includes(classroom.id));
    return pruneLists(items, this.#active, allowed);
  }

  // Patches the items `match` selects, in the queue's own copy and in the root's list; each
  // item changes into the same new record in both, so later identity checks agree.
  #patch(match: (item: CoursewareFile) => boolean, change: (item: CoursewareFile) => CoursewareFile): void {
    const made = new WeakMap<CoursewareFile, CoursewareFile>();
    const update: FilesUpdate = (list) => {
      let changed = false;
      const next = list.map((item) => {
        if (!match(item)) return item;
        let after = made.get(item);
        if (after == null) {
          after = change(item);
          made.set(item, after);
        }
        if (after !== item) changed = true;
        return after;
      });
      return changed ? next : list;
    };
    this.#files = update(this.#files);
    this.#host.setFiles(update);
  }

  // A patch of one start: once it registered an attempt, only the item that still carries it.
  #patchStart(start: Start, change: (item: CoursewareFile) => CoursewareFile): void {
    const match = sameVersion(start.publicationId, start.versionId);
    const attemptId = start.registered ? (start.attempt?.id ?? null) : undefined;
    this.#patch((item) => match(item) && (attemptId === undefined || (item.serverDownloadAttemptId ?? null) === attemptId), change);
  }

  // Applies a listing to the items that are still the records seen before it was taken; with
  // no listing they are marked as not checked.
  #applyListing(seen: readonly CoursewareFile[], entries: readonly CacheEntry[] | null, repair: boolean): void {
    const before = new Set(seen);
    this.#patch(
      (item) => before.has(item),
      (item) => {
        if (entries == null) return item.cacheCheckFailed ? item : { ...item, cacheCheckFailed: true };
        let next = reconcileItem(item, entries);
        if (repair) next = repairMissing(next, item);
        return listingChanged(item, next) ? next : item;
      },
    );
  }

  // Outputs filtered to the bound class: its entries and the quarantined copies in its folders.
  #publish(): void {
    const host = this.#host;
    const classId = host.classroom()?.id ?? null;
    const publications = new Set<string>();
    if (classId != null) for (const item of this.#files) if (item.classIds.includes(classId)) publications.add(publicationOf(item));
    const allowed = host.authenticated() !== false;
    const entries = allowed ? this.#entries.filter((entry) => publications.has(entry.publicationId)) : [];
    const usage = this.#usage;
    const shownUsage =
      usage == null
        ? null
        : usage.quarantinePaths === undefined
          ? usage
          : { ...usage, quarantinePaths: usage.quarantinePaths.filter((path) => publications.has(quarantineOwner(path))) };
    const previous = this.#snapshot;
    const sameEntries =
      previous.cacheEntries.length === entries.length && previous.cacheEntries.every((entry, index) => entry === entries[index]);
    const sameUsage =
      previous.cacheUsage === shownUsage ||
      (previous.cacheUsage != null &&
        shownUsage != null &&
        JSON.stringify(previous.cacheUsage) === JSON.stringify(shownUsage));
    if (sameEntries && sameUsage) return;
    this.#snapshot = { cacheEntries: sameEntries ? previous.cacheEntries : entries, cacheUsage: sameUsage ? previous.cacheUsage : shownUsage };
    for (const listener of [...this.#listeners]) listener();
  }
}
