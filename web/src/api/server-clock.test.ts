import { describe, expect, it } from 'vitest';
import { ServerClock } from './server-clock';

// A clock pair the test moves by hand: the monotonic clock and the computer's wall clock.
function clocks() {
  const state = { mono: 1_000, wall: Date.parse('2026-01-01T00:00:00Z') };
  const clock = new ServerClock(
    () => state.mono,
    () => state.wall,
  );
  return { state, clock };
}

const t = (text: string) => Date.parse(text);

describe('server clock', () => {
  it('follows the wall clock until a reply arrives, then the service', () => {
    const { state, clock } = clocks();
    expect(clock.now()).toBe(state.wall);
    const seq = clock.begin();
    clock.accept(seq, '2026-05-01T10:00:00Z');
    state.mono += 2_500;
    state.wall += 999_999; // the computer's clock jumps; the estimate does not care
    expect(clock.now()).toBe(t('2026-05-01T10:00:02.500Z'));
  });

  it.each([
    {
      name: 'a newer reply with an earlier time does not move it back',
      steps: [
        ['2026-05-01T10:00:10Z', 0],
        ['2026-05-01T10:00:00Z', 1_000],
      ],
      want: '2026-05-01T10:00:11Z',
    },
    {
      name: 'a newer reply with a later time moves it forward',
      steps: [
        ['2026-05-01T10:00:00Z', 0],
        ['2026-05-01T10:05:00Z', 1_000],
      ],
      want: '2026-05-01T10:05:00Z',
    },
    {
      name: 'texts that do not parse are ignored',
      steps: [
        ['2026-05-01T10:00:00Z', 0],
        ['yesterday', 1_000],
        ['', 0],
      ],
      want: '2026-05-01T10:00:01Z',
    },
  ] as const)('$name', ({ steps, want }) => {
    const { state, clock } = clocks();
    for (const [serverTime, elapsed] of steps) {
      state.mono += elapsed;
      clock.accept(clock.begin(), serverTime);
    }
    expect(clock.now()).toBe(t(want));
  });

  it('accepts only replies to requests newer than the last accepted one', () => {
    const { clock } = clocks();
    const older = clock.begin();
    const newer = clock.begin();
    clock.accept(newer, '2026-05-01T10:00:00Z');
    clock.accept(older, '2026-05-01T11:00:00Z');
    expect(clock.now()).toBe(t('2026-05-01T10:00:00Z'));
  });

  it.each([null, undefined, 42, { at: 1 }])('ignores a serverTime of %s', (value) => {
    const { state, clock } = clocks();
    clock.accept(clock.begin(), value);
    expect(clock.now()).toBe(state.wall);
  });

  it('after a reset forgets the estimate and every request begun before it', () => {
    const { state, clock } = clocks();
    const before = clock.begin();
    clock.accept(clock.begin(), '2026-05-01T10:00:00Z');
    clock.reset();
    expect(clock.now()).toBe(state.wall);
    clock.accept(before, '2026-05-01T12:00:00Z');
    expect(clock.now()).toBe(state.wall);
    clock.accept(clock.begin(), '2026-05-01T09:00:00Z');
    expect(clock.now()).toBe(t('2026-05-01T09:00:00Z'));
  });
});
