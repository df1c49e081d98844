// A class's calls, read page by page along the service's scheduled-call cursor. The service
// lists ordinary calls on every page and pages through the scheduled ones; the pages are merged
// by call id. A list that cannot be read to its end is an error rather than a shorter list, so
// that the calls page never mistakes a missing schedule for a cancelled one.
import type { ApiCore } from './core';
import {
  ApiError,
  identityChangedError,
  isObject,
  k_code_schedule_pagination_incomplete,
  k_msg_pagination_incomplete,
} from './errors';
import { pathSegment, queryString } from './path';

export const k_call_page_limit = 100;
const k_max_pages = 100;

type CallRecord = Record<string, unknown>;

export interface CallListOptions {
  readonly signal?: AbortSignal | undefined;
}

function paginationError(): ApiError {
  return new ApiError(k_msg_pagination_incomplete, { code: k_code_schedule_pagination_incomplete });
}

function nextCursor(page: CallRecord): string | undefined {
  const next = page.scheduledNextCursor;
  if (typeof next === 'number') return String(next);
  return typeof next === 'string' && next !== '' ? next : undefined;
}

// A call not yet seen is taken; a call already taken is replaced only when the taken copy has a
// schedule state, so a later page's plain record never hides its scheduled one. Calls without
// an id cannot be matched and are kept as they come.
export function mergeCalls(merged: Map<unknown, CallRecord>, calls: unknown): void {
  if (!Array.isArray(calls)) return;
  for (const call of calls) {
    if (!isObject(call)) continue;
    const id = typeof call.id === 'string' && call.id !== '' ? call.id : Symbol('call');
    const taken = merged.get(id);
    if (taken === undefined || taken.scheduleState != null) merged.set(id, call);
  }
}

export async function listAllCalls(
  core: ApiCore,
  classId: string,
  limit: number = k_call_page_limit,
  options: CallListOptions = {},
): Promise<CallRecord> {
  const generation = core.identityGeneration();
  const guard = () => {
    if (core.identityGeneration() !== generation) throw identityChangedError();
  };
  const base = `/teacher/classes/${pathSegment(classId)}/calls`;
  const merged = new Map<unknown, CallRecord>();
  const used = new Set<string>();
  let cursor: string | undefined;

  for (let page = 0; page < k_max_pages; page += 1) {
    guard();
    const path = `${base}${queryString([
      ['limit', limit],
      ['scheduledCursor', cursor],
    ])}`;
    const reply = await core.request(path, { signal: options.signal });
    guard();
    const record: CallRecord = isObject(reply) ? reply : {};
    mergeCalls(merged, record.calls);
    const next = nextCursor(record);
    if (next === undefined) return { ...record, calls: [...merged.values()], scheduledNextCursor: null };
    if (used.has(next)) throw paginationError();
    used.add(next);
    cursor = next;
  }
  throw paginationError();
}
