// Which reaction an event asks for: the cheapest one that keeps the workspace right.
import { isObject } from '../api/errors';
import { isDigitCursor } from '../sync/cursor';

export interface RealtimeEvent {
  readonly type: 'class-event' | 'sync-required';
  readonly id: string;
  readonly recovery?: boolean;
  readonly payload: unknown;
}

export type Route =
  | 'full'
  | 'pets'
  | 'ignore'
  | 'incremental'
  | 'patch-download'
  | 'learning-tasks'
  | 'patch-call'
  | 'calls'
  | 'courseware'
  | 'roster'
  | 'classes';

export interface EventParts {
  readonly classId: string;
  readonly kind: string;
  readonly details: Record<string, unknown>;
}

export function partsOf(event: RealtimeEvent): EventParts {
  const record = isObject(event.payload) ? event.payload : {};
  return {
    classId: typeof record.classId === 'string' ? record.classId : '',
    kind: typeof record.type === 'string' ? record.type : '',
    details: isObject(record.payload) ? record.payload : {},
  };
}

const k_classroom_ignored = new Set(['call.updated', 'courseware.download_updated', 'learning_task.receipt']);

export function routeOf(mode: 'teacher' | 'classroom', event: RealtimeEvent): Route {
  if (event.type === 'sync-required') return 'full';
  const { kind, details } = partsOf(event);
  if (kind.startsWith('pets.')) return 'pets';
  if (mode === 'classroom') return k_classroom_ignored.has(kind) ? 'ignore' : 'incremental';
  if (kind === 'courseware.download_updated') return 'patch-download';
  if (kind.startsWith('learning_task.')) return 'learning-tasks';
  if (kind === 'call.updated') return details.delivery != null ? 'patch-call' : 'calls';
  if (kind.startsWith('courseware.')) return 'courseware';
  if (kind === 'roster.updated') return 'roster';
  if (kind.startsWith('call.')) return 'calls';
  if (kind.startsWith('class.')) return 'classes';
  return 'full';
}

// An ignored classroom event may be passed over only when it cannot hide a gap: no recovery
// mark and its cursor at most one past the applied one (an empty cursor counts as "0").
export function mayPassOver(event: RealtimeEvent, runtimeCursor: string): boolean {
  if (event.recovery === true || partsOf(event).details.recovery != null) return false;
  const cursor = runtimeCursor === '' ? '0' : runtimeCursor;
  if (!isDigitCursor(cursor) || !isDigitCursor(event.id)) return false;
  return BigInt(event.id) <= BigInt(cursor) + 1n;
}
