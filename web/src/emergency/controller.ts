// The emergency courseware list without any view code: an online confirmation of the class
// through the relay (which lets the native side renew the catalog's authorisation), bounded by
// a time-out, then the catalog read from the native side, and the opening of one listed file.
// Every failure becomes one of five user messages and empties the list; nothing here writes the
// damaged store or the cache.
import { invokeCommand } from '../native/ipc';

export interface EmergencyFile {
  readonly publicationId: string;
  readonly versionId: string;
  readonly name: string;
  readonly sizeBytes: number;
}

export interface EmergencyState {
  readonly loading: boolean;
  readonly files: readonly EmergencyFile[];
  readonly error: string;
  readonly checkedAt: number | null;
  readonly offline: boolean;
  readonly opening: boolean;
}

export type CommandCaller = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface EmergencyOptions {
  readonly call?: CommandCaller;
  readonly onChange?: (state: EmergencyState) => void;
  readonly timeoutMs?: number;
}

export const k_default_timeout_ms = 8000;
export const k_code_access_denied = 'EMERGENCY_ACCESS_DENIED';
export const k_code_refresh_required = 'EMERGENCY_REFRESH_REQUIRED';
export const k_code_catalog_invalid = 'EMERGENCY_CATALOG_INVALID';
export const k_code_network = 'NATIVE_API_NETWORK_ERROR';
export const k_code_timeout = 'NATIVE_API_TIMEOUT';
const k_network_failures: ReadonlySet<string> = new Set([k_code_network, k_code_timeout]);

export const k_message_identity = '当前班级身份无法确认，应急课件未开放。请联网后重试，不要重新绑定班级。';
export const k_message_catalog = '暂时没有有效的本班应急目录。请联网后刷新一次；首次启用需要联网确认，之后可在有效期内离线使用。';
export const k_message_open_failed = '无法启动课件，请确认已安装 WPS 或 Microsoft Office。';
export const k_message_file_changed = '课件已变化、未通过校验或授权已变化，未打开该文件。请刷新后重试。';
export const k_message_unavailable = '应急课件暂时不可用，原有资料没有被清理。请联网后重试或保存诊断文件。';

const k_messages: ReadonlyMap<string, string> = new Map([
  ...[
    'NATIVE_IDENTITY_MISSING',
    'NATIVE_IDENTITY_CHANGED',
    'NATIVE_CLASSROOM_RELEASE_PENDING',
    'EMERGENCY_IDENTITY_UNAVAILABLE',
    'EMERGENCY_BINDING_MISMATCH',
    k_code_access_denied,
  ].map((code) => [code, k_message_identity] as const),
  ...['EMERGENCY_CATALOG_MISSING', 'EMERGENCY_AUTHORIZATION_EXPIRED', k_code_refresh_required].map(
    (code) => [code, k_message_catalog] as const,
  ),
  ['EMERGENCY_OPEN_FAILED', k_message_open_failed],
  ...['EMERGENCY_FILE_UNAVAILABLE', 'EMERGENCY_FILE_NOT_AUTHORIZED'].map((code) => [code, k_message_file_changed] as const),
]);

// The failure's text: the native side rejects with its code as a string; anything else that
// reached here (an Error, an object with a code) is read the same way.
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure != null && typeof failure === 'object') {
    const code = (failure as { code?: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return String(failure);
}

// A text is mapped by the code it is or begins with ("CODE" or "CODE: detail").
export function emergencyMessage(failure: unknown): string {
  const text = failureText(failure).trim();
  const code = /^[A-Z][A-Z0-9_]*/.exec(text)?.[0] ?? '';
  return k_messages.get(code) ?? k_message_unavailable;
}

function isNetworkFailure(failure: unknown): boolean {
  return k_network_failures.has(failureText(failure));
}

const k_initial: EmergencyState = { loading: false, files: [], error: '', checkedAt: null, offline: false, opening: false };

export class EmergencyController {
  private current: EmergencyState = k_initial;
  private generation = 0;
  private disposed = false;
  private isOpening = false;
  private readonly call: CommandCaller;
  private readonly onChange: (state: EmergencyState) => void;
  private readonly timeoutMs: number;

  constructor(options: EmergencyOptions = {}) {
    this.call = options.call ?? ((command, args) => invokeCommand<unknown>(command, args));
    this.onChange = options.onChange ?? (() => {});
    this.timeoutMs = options.timeoutMs ?? k_default_timeout_ms;
  }

  state(): EmergencyState {
    return this.current;
  }

  dispose(): void {
    this.disposed = true;
    this.generation += 1;
  }

  async refresh(): Promise<void> {
    if (this.disposed || this.current.loading || this.isOpening) return;
    this.generation += 1;
    const generation = this.generation;
    const isCurrent = () => !this.disposed && this.generation === generation;
    this.set({ loading: true, files: [], error: '', checkedAt: null, offline: false });

    let late: { failure: unknown } | null = null;
    let gaveUp = false;
    try {
      let offline = false;
      const confirmation = this.confirm(isCurrent);
      // The confirmation goes on after the wait gave up; a refusal it meets later still counts.
      confirmation.catch((failure: unknown) => {
        if (!gaveUp || isNetworkFailure(failure) || !isCurrent()) return;
        late = { failure };
        if (!this.current.loading) {
          this.set({ files: [], error: emergencyMessage(failure) });
        }
      });
      try {
        await this.withinTimeout(confirmation, () => {
          gaveUp = true;
        });
      } catch (failure) {
        if (!isNetworkFailure(failure)) throw failure;
        offline = true;
      }
      if (!isCurrent()) return;
      const catalog = await this.call('read_emergency_courseware');
      if (!isCurrent()) return;
      if (late != null) throw (late as { failure: unknown }).failure;
      const files = (catalog as { files?: unknown } | null)?.files;
      if (!Array.isArray(files)) throw k_code_catalog_invalid;
      const checkedAt = (catalog as { checkedAt?: unknown }).checkedAt;
      this.set({
        files: files as EmergencyFile[],
        checkedAt: typeof checkedAt === 'number' && Number.isFinite(checkedAt) ? checkedAt : null,
        offline,
      });
    } catch (failure) {
      if (isCurrent()) this.set({ files: [], error: emergencyMessage(failure) });
    } finally {
      if (isCurrent()) this.set({ loading: false });
    }
  }

  async open(file: Pick<EmergencyFile, 'publicationId' | 'versionId'>): Promise<void> {
    if (this.disposed || this.current.loading || this.isOpening) return;
    const listed = this.current.files.some(
      (entry) => entry.publicationId === file.publicationId && entry.versionId === file.versionId,
    );
    if (!listed) return;
    this.isOpening = true;
    this.set({ opening: true, error: '' });
    try {
      await this.call('open_emergency_courseware', { publicationId: file.publicationId, versionId: file.versionId });
    } catch (failure) {
      if (!this.disposed) this.set({ files: [], error: emergencyMessage(failure) });
    } finally {
      this.isOpening = false;
      if (!this.disposed) this.set({ opening: false });
    }
  }

  // "/classroom/me", then "/classroom/sync" while this refresh is still the current one.
  private async confirm(isCurrent: () => boolean): Promise<void> {
    await this.confirmPath('/classroom/me');
    if (!isCurrent()) return;
    await this.confirmPath('/classroom/sync');
  }

  private async confirmPath(path: string): Promise<void> {
    const reply = await this.call('classroom_api_request', { request: { method: 'GET', path } });
    const status = (reply as { status?: unknown } | null)?.status;
    if (status === 401 || status === 403) throw k_code_access_denied;
    if (typeof status === 'number' && (status >= 500 || status === 429)) throw k_code_network;
    if (status !== 200) throw k_code_refresh_required;
  }

  private withinTimeout(work: Promise<void>, onGiveUp: () => void): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => {
        onGiveUp();
        reject(k_code_timeout);
      }, this.timeoutMs);
      work.then(
        () => {
          clearTimeout(timer);
          resolve();
        },
        (failure: unknown) => {
          clearTimeout(timer);
          reject(failure);
        },
      );
    });
  }

  private set(change: Partial<EmergencyState>): void {
    this.current = { ...this.current, ...change };
    this.onChange(this.current);
  }
}
