import { describe, expect, it } from 'vitest';
import {
  initialActionQueue,
  requestAction,
  tickActionQueue,
  type ActionQueueState,
  type ActionRequest,
} from './actionQueue';

function run(steps: readonly (ActionRequest | number)[]): ActionQueueState {
  let now = 0;
  let state = initialActionQueue(now);
  for (const step of steps) {
    if (typeof step === 'number') {
      now += step;
      state = tickActionQueue(state, now);
    } else {
      state = requestAction(state, step, now);
    }
  }
  return state;
}

const names = (state: ActionQueueState) => [state.action, ...state.queue.map((q) => q.action)];

describe('action queue', () => {
  it.each<[string, (ActionRequest | number)[], string[]]>([
    ['a request starts from idle', [{ action: 'wave' }], ['wave']],
    ['feed waits while level plays', [{ action: 'level' }, 10, { action: 'feed' }], ['level', 'feed']],
    ['a second waiting feed is dropped', [{ action: 'level' }, { action: 'feed' }, { action: 'feed' }], ['level', 'feed']],
    ['look waits while happy plays', [{ action: 'happy' }, { action: 'look' }], ['happy', 'look']],
    ['happy while look starts at once', [{ action: 'look' }, { action: 'happy' }], ['happy']],
    ['a newer small move replaces the waiting one', [{ action: 'feed' }, { action: 'look' }, { action: 'wave' }], ['feed', 'wave']],
    ['sticky requests stay when a small one arrives', [{ action: 'feed' }, { action: 'level' }, { action: 'look' }], ['feed', 'level', 'look']],
    ['drag holds everything but land', [{ action: 'drag', duration: 86_400_000 }, { action: 'hatch' }, { action: 'land' }], ['land', 'hatch']],
    ['land plays to its end', [{ action: 'land' }, { action: 'pet' }], ['land', 'pet']],
    ['run-out actions give way', [{ action: 'level' }, { action: 'feed' }, 1400], ['feed']],
    ['then idle', [{ action: 'wave' }, 1400], ['idle']],
    ['unknown actions are ignored', [{ action: 'dance' }], ['idle']],
    ['a seen id plays once', [{ action: 'wave', id: 'e1' }, 1400, { action: 'wave', id: 'e1' }], ['idle']],
  ])('%s', (_, steps, expected) => {
    expect(names(run(steps))).toEqual(expected);
  });

  it('keeps its last 8 waiting entries and 100 ids', () => {
    const steps: ActionRequest[] = [{ action: 'hatch' }];
    for (let i = 0; i < 10; i += 1) steps.push({ action: 'level', id: `x${i}` });
    const state = run(steps);
    expect(state.queue).toHaveLength(8);
    let many = initialActionQueue(0);
    for (let i = 0; i < 120; i += 1) many = requestAction(many, { action: 'look', id: `id${i}` }, 0);
    expect(many.seen).toHaveLength(100);
    expect(many.seen[0]).toBe('id20');
  });

  it('clamps durations and keeps the direction', () => {
    const short = run([{ action: 'walk', duration: 5, direction: 'left' }]);
    expect(short.duration).toBe(80);
    expect(short.direction).toBe('left');
    expect(run([{ action: 'walk', direction: 'left' }, { action: 'happy' }]).direction).toBe('left');
    expect(run([{ action: 'wave' }]).duration).toBe(1400);
  });
});
