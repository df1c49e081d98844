// The action queue of one sprite: what plays now and what waits. A reward (feed, level, hatch)
// plays to its end; a drag holds until its landing; small idle moves give way to anything more
// important and are dropped rather than piled up. Pure: every change returns a new state.
import { isPetAction, k_action_priority, k_sticky_actions, type Direction, type PetAction } from './timelines';

export const k_default_action_ms = 1400;
export const k_min_action_ms = 80;
export const k_queue_limit = 8;
export const k_seen_ids_limit = 100;

export interface ActionRequest {
  readonly action: string;
  readonly duration?: number;
  readonly id?: string;
  readonly direction?: Direction | null;
}

export interface QueuedAction {
  readonly action: PetAction;
  readonly duration: number;
  readonly direction: Direction | null;
}

export interface ActionQueueState {
  readonly action: PetAction;
  readonly started: number;
  readonly duration: number;
  readonly queue: readonly QueuedAction[];
  readonly seen: readonly string[];
  readonly direction: Direction | null;
}

export function initialActionQueue(now: number): ActionQueueState {
  return { action: 'idle', started: now, duration: Infinity, queue: [], seen: [], direction: null };
}

function hasRunOut(state: ActionQueueState, now: number): boolean {
  return now - state.started >= state.duration;
}

function mustWait(state: ActionQueueState, request: QueuedAction, now: number): boolean {
  if (state.action === 'drag') return request.action !== 'land';
  if (state.action === 'idle' || hasRunOut(state, now)) return false;
  return (
    k_sticky_actions.has(state.action) ||
    state.action === 'land' ||
    k_action_priority[state.action] > k_action_priority[request.action]
  );
}

function enqueue(queue: readonly QueuedAction[], request: QueuedAction): readonly QueuedAction[] {
  if (request.action === 'feed' && queue.some((entry) => entry.action === 'feed')) return queue;
  const sticky = k_sticky_actions.has(request.action);
  const kept = sticky ? queue : queue.filter((entry) => k_sticky_actions.has(entry.action));
  return [...kept, request].slice(-k_queue_limit);
}

export function requestAction(state: ActionQueueState, request: ActionRequest, now: number): ActionQueueState {
  if (!isPetAction(request.action)) return state;
  if (request.id != null && state.seen.includes(request.id)) return state;
  const seen = request.id == null ? state.seen : [...state.seen, request.id].slice(-k_seen_ids_limit);
  const entry: QueuedAction = {
    action: request.action,
    duration: Math.max(k_min_action_ms, request.duration ?? k_default_action_ms),
    direction: request.direction ?? null,
  };
  if (mustWait(state, entry, now)) return { ...state, seen, queue: enqueue(state.queue, entry) };
  return {
    ...state,
    seen,
    action: entry.action,
    started: now,
    duration: entry.duration,
    direction: entry.direction ?? state.direction,
  };
}

// On every tick: an action that has run out gives way to the first waiting one, or to idle.
export function tickActionQueue(state: ActionQueueState, now: number): ActionQueueState {
  if (!hasRunOut(state, now)) return state;
  const [next, ...rest] = state.queue;
  if (next == null) {
    if (state.action === 'idle') return state;
    return { ...state, action: 'idle', started: now, duration: Infinity, queue: [] };
  }
  return {
    ...state,
    action: next.action,
    started: now,
    duration: next.duration,
    queue: rest,
    direction: next.direction ?? state.direction,
  };
}
