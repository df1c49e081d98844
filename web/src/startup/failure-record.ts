// The failure record of the start-up failure screen: a classification of what failed that a
// maintainer can act on, holding no message text, no stack text, no identifier and no personal
// data. Every property of the failure is read guarded: what failed may be anything, including
// an object whose getters throw.

export const k_failure_record_key = 'orvane-ui-failure-v1';

export type Stage = 'window-prepare' | 'bootstrap' | 'window-reveal' | 'private-cache' | 'render' | 'web-process';
const k_stages: ReadonlySet<string> = new Set(['window-prepare', 'bootstrap', 'window-reveal', 'private-cache', 'render', 'web-process']);

// When the process running the page has ended twice within a minute, the native shell loads
// the page with this parameter, naming why, instead of letting it start (and perhaps die) again.
export const k_page_loss_param = 'ui-process-ended';
const k_page_loss_reasons: ReadonlySet<string> = new Set(['crashed', 'out-of-memory', 'ended']);

// The reason the page was loaded after a repeated loss of its process, or null for a normal load.
export function pageLossOf(search: string): string | null {
  const value = new URLSearchParams(search).get(k_page_loss_param);
  if (value == null) return null;
  return k_page_loss_reasons.has(value) ? value : 'ended';
}

export const k_format_codes: ReadonlySet<string> = new Set([
  'CACHE_FILE_EMPTY',
  'CACHE_FILE_TRUNCATED',
  'CACHE_HEADER_INVALID',
  'CACHE_UTF8_INVALID',
  'CACHE_JSON_INVALID',
  'CACHE_ENVELOPE_INVALID',
  'CACHE_ENTRIES_INVALID',
]);
// Codes for which the confirmed rebuild may start the store again: a damaged file, or files
// sealed with a key that is lost or refused (the native side sets them aside, never deletes).
export const k_key_codes: ReadonlySet<string> = new Set(['CACHE_KEY_LOST', 'CACHE_KEY_UNSAFE']);
export const k_rebuild_codes: ReadonlySet<string> = new Set([...k_format_codes, ...k_key_codes]);
export const k_store_codes: ReadonlySet<string> = new Set([
  ...k_format_codes,
  ...k_key_codes,
  'CACHE_SCHEMA_UNSUPPORTED',
  'CACHE_FILE_TOO_LARGE',
  'CACHE_PLAIN_TOO_LARGE',
  'CACHE_DECRYPT_FAILED',
  'CACHE_ENCRYPT_FAILED',
  'CACHE_READ_FAILED',
  'CACHE_WRITE_FAILED',
  'CACHE_COMMIT_FAILED',
  'CACHE_PATH_UNAVAILABLE',
  'CACHE_BUSY',
  'CACHE_BACKUP_TOO_LARGE',
  'CACHE_BACKUP_FAILED',
  'CACHE_RECOVERY_CONFIRM_REQUIRED',
  'CACHE_RECOVERY_NOT_ALLOWED',
  'CACHE_RECOVERY_LEGACY_PRESENT',
  'CACHE_JOURNAL_INVALID',
  'CACHE_JOURNAL_CONFLICT',
]);

const k_kinds: ReadonlySet<string> = new Set([
  'Error',
  'TypeError',
  'RangeError',
  'ReferenceError',
  'SyntaxError',
  'SecurityError',
  'QuotaExceededError',
]);
const k_fields: ReadonlySet<string> = new Set([
  'classIds',
  'favorites',
  'tasks',
  'students',
  'files',
  'rosters',
  'honors',
  'entries',
  'map',
  'filter',
  'includes',
  'find',
  'slice',
]);
const k_max_message = 8_192;
const k_max_stack = 16_000;
const k_max_frame_lines = 24;
const k_max_frames = 8;
const k_frame_pattern = /\/assets\/([A-Za-z][A-Za-z0-9_-]{0,79}\.(?:js|mjs)):(\d{1,8}):(\d{1,8})\)?\s*$/;
const k_version_pattern = /^\d+\.\d+\.\d+(-[\w.-]+)?$/;

export interface Frame {
  readonly bundle: string;
  readonly line: number;
  readonly column: number;
}

export interface FailureRecord {
  readonly schema: 1;
  readonly code: string;
  readonly version: string;
  readonly at: string;
  readonly stage: Stage;
  readonly kind: string;
  readonly reason: string;
  readonly nativeCode?: string;
  readonly field?: string;
  readonly frames?: readonly Frame[];
}

// A property that cannot be read counts as absent.
function read(value: unknown, key: string): unknown {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return undefined;
  try {
    return (value as Record<string, unknown>)[key];
  } catch {
    return undefined;
  }
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function codeOf(stage: Stage): string {
  if (stage === 'private-cache') return 'PRIVATE_CACHE_INIT_FAILED';
  if (stage === 'render') return 'UI_RENDER_FAILED';
  if (stage === 'web-process') return 'UI_PROCESS_TERMINATED';
  return 'APP_STARTUP_FAILED';
}

function privateCacheReason(message: string, kind: string, nativeCode: string | undefined): string {
  let reason = 'protected-cache-unavailable';
  if (message.includes('Windows 无法保护或读取')) reason = 'protected-cache-unreadable';
  else if (message.includes('格式无效') || message.includes('大小无效') || message.includes('过大') || kind === 'SyntaxError') {
    reason = 'protected-cache-format';
  } else if (message.includes('保存') || message.includes('写入')) reason = 'protected-cache-write';
  if (nativeCode === undefined) return reason;
  if (k_format_codes.has(nativeCode)) return 'protected-cache-format';
  if (nativeCode === 'CACHE_DECRYPT_FAILED') return 'protected-cache-unreadable';
  if (nativeCode === 'CACHE_KEY_LOST') return 'protected-cache-key-lost';
  if (nativeCode === 'CACHE_KEY_UNSAFE') return 'protected-cache-key-unsafe';
  if (nativeCode.includes('TOO_LARGE')) return 'protected-cache-size';
  if (nativeCode === 'CACHE_SCHEMA_UNSUPPORTED') return 'protected-cache-schema';
  if (nativeCode === 'CACHE_JOURNAL_INVALID') return 'protected-cache-journal-invalid';
  if (nativeCode === 'CACHE_JOURNAL_CONFLICT') return 'protected-cache-journal-conflict';
  if (nativeCode === 'CACHE_RECOVERY_LEGACY_PRESENT') return 'protected-cache-migration-pending';
  if (['CACHE_ENCRYPT_FAILED', 'CACHE_WRITE_FAILED', 'CACHE_COMMIT_FAILED', 'CACHE_BACKUP_FAILED'].includes(nativeCode)) {
    return 'protected-cache-write';
  }
  return reason;
}

function otherReason(message: string, kind: string): string {
  if (kind === 'QuotaExceededError') return 'storage-full';
  if (kind === 'SecurityError') return 'storage-access';
  if (/Cannot read properties of (null|undefined)/.test(message)) return 'missing-value';
  if (message.includes('is not a function')) return 'unexpected-data-type';
  if (kind === 'SyntaxError') return 'invalid-data-format';
  return 'unclassified';
}

// JavaScriptCore stacks have no "Name: message" header line; V8 stacks do.
export function framesOf(stack: string): Frame[] {
  const lines = stack.slice(0, k_max_stack).split('\n');
  const first = lines[0] ?? '';
  const isHeader = !/^\s+at\s/.test(first) && !first.includes('@');
  const candidates = lines.slice(isHeader ? 1 : 0, (isHeader ? 1 : 0) + k_max_frame_lines);
  const frames: Frame[] = [];
  for (const line of candidates) {
    const match = k_frame_pattern.exec(line);
    if (match == null) continue;
    frames.push({ bundle: match[1] ?? '', line: Number(match[2]), column: Number(match[3]) });
    if (frames.length === k_max_frames) break;
  }
  return frames;
}

export function appVersion(version: string): string {
  return k_version_pattern.test(version) ? version : 'unknown';
}

export function stageOf(error: unknown): Stage | null {
  const stage = read(error, 'stage');
  return typeof stage === 'string' && k_stages.has(stage) ? (stage as Stage) : null;
}

export function classifyFailure(error: unknown, currentStage: Stage | null, version: string, now: Date): FailureRecord {
  const carried = stageOf(error);
  const stage: Stage = carried ?? currentStage ?? 'render';
  const examined = carried != null ? read(error, 'cause') : error;
  const name = textOf(read(examined, 'name'));
  const kind = k_kinds.has(name) ? name : 'UnknownError';
  const message = (typeof examined === 'string' ? examined : textOf(read(examined, 'message'))).slice(0, k_max_message);

  let nativeCode: string | undefined;
  let reason: string;
  if (stage === 'private-cache') {
    nativeCode = k_store_codes.has(message) ? message : undefined;
    reason = privateCacheReason(message, name, nativeCode);
  } else if (stage === 'web-process') {
    reason = `web-process-${k_page_loss_reasons.has(message) ? message : 'ended'}`;
  } else {
    reason = otherReason(message, name);
  }
  const fieldMatch = /reading ['"]([^'"]+)['"]/.exec(message);
  const field = fieldMatch != null && k_fields.has(fieldMatch[1] ?? '') ? fieldMatch[1] : undefined;
  const frames = framesOf(textOf(read(examined, 'stack')));

  return {
    schema: 1,
    code: codeOf(stage),
    version: appVersion(version),
    at: now.toISOString(),
    stage,
    kind,
    reason,
    ...(nativeCode !== undefined ? { nativeCode } : {}),
    ...(field !== undefined ? { field } : {}),
    ...(frames.length > 0 ? { frames } : {}),
  };
}

export function diagnosticText(record: FailureRecord): string {
  return JSON.stringify(record, null, 2);
}
