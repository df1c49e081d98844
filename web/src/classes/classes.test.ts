import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseBeijing, formatBeijingDateTime } from '../lib/beijing-time';
import { k_global_timers } from '../lib/timers';
import { cleanClassNumber, joinedClassOf } from './class-actions';
import { PresencePoll, presenceLabel, readPresence, type PresenceMap } from './presence';
import * as subjects from './subjects';

// One lock holder at a time, like the web view's named locks.
function memoryLocks(): subjects.SubjectLocks {
  let queue = Promise.resolve();
  return {
    request<T>(_name: string, work: () => Promise<T>): Promise<T> {
      const run = queue.then(work);
      queue = run.then(
        () => {},
        () => {},
      );
      return run;
    },
  };
}

describe('subjects', () => {
  const key = subjects.subjectsKey('t 1');
  beforeEach(() => localStorage.clear());

  it('keys per teacher, "local" without one', () => {
    expect(key).toBe('qv-subjects-v1:t%201');
    expect(subjects.subjectsKey('')).toBe('qv-subjects-v1:local');
  });

  it.each([
    { name: 'blanks around a built-in', stored: [], input: '  数学 ', error: subjects.k_msg_subject_exists },
    { name: 'full-width letters after the plain ones', stored: ['physics'], input: 'ＰＨＹＳＩＣＳ', error: subjects.k_msg_subject_exists },
    { name: 'empty after normalising', stored: [], input: ' \u3000 ', error: subjects.k_msg_subject_empty },
    { name: '31 characters', stored: [], input: 'a'.repeat(31), error: subjects.k_msg_subject_too_long },
    { name: '"全部学科"', stored: [], input: '全部学科', error: subjects.k_msg_subject_not_specific },
    { name: 'an unreadable list', stored: 'not-a-list', input: '美术', error: subjects.k_msg_subjects_unreadable },
    { name: 'a list with a blank entry', stored: ['音乐', ' '], input: '美术', error: subjects.k_msg_subjects_unreadable },
    { name: 'a new name, blank runs joined', stored: ['音乐'], input: ' 信息   技术 ', created: '信息 技术', list: ['音乐', '信息 技术'] },
    { name: '30 characters', stored: [], input: 'b'.repeat(30), created: 'b'.repeat(30), list: ['b'.repeat(30)] },
  ])('$name', async ({ stored, input, error, created, list }) => {
    localStorage.setItem(key, typeof stored === 'string' ? stored : JSON.stringify(stored));
    const before = localStorage.getItem(key);
    const events: unknown[] = [];
    window.addEventListener(subjects.k_subjects_changed_event, (event) => events.push((event as CustomEvent).detail), { once: true });
    const creating = subjects.createSubject(input, key, { storage: localStorage, locks: memoryLocks() });
    if (error != null) {
      await expect(creating).rejects.toThrow(error);
      expect(localStorage.getItem(key)).toBe(before);
      return;
    }
    await expect(creating).resolves.toBe(created);
    expect(JSON.parse(localStorage.getItem(key) ?? '[]')).toEqual(list);
    expect(events).toEqual([key]);
  });

  it('two creations of one name under the lock store it once', async () => {
    const locks = memoryLocks();
    const results = await Promise.allSettled([
      subjects.createSubject('美术', key, { storage: localStorage, locks }),
      subjects.createSubject('美术', key, { storage: localStorage, locks }),
    ]);
    expect(results.map((result) => result.status).sort()).toEqual(['fulfilled', 'rejected']);
    expect(JSON.parse(localStorage.getItem(key) ?? '[]')).toEqual(['美术']);
  });

  it('reads built-ins and repeats away', () => {
    localStorage.setItem(key, JSON.stringify(['数学', '音乐', '音乐']));
    expect(subjects.readOwnSubjects(localStorage, key)).toEqual({ readable: true, subjects: ['音乐'] });
  });
});

describe('join input and reply', () => {
  it('removes every whitespace character from the class number', () => {
    expect(cleanClassNumber(' 100\u3000234\t5 ')).toBe('1002345');
  });
  it('builds the class record from the reply and its membership', () => {
    expect(joinedClassOf({ class: { id: 'c1', name: '一班', number: '100' }, membership: { subject: '语文', joinedAt: '2026-09-01T00:00:00Z' } })).toEqual({
      id: 'c1',
      name: '一班',
      number: '100',
      subject: '语文',
      joinedAt: '2026-09-01T00:00:00Z',
    });
    expect(joinedClassOf({ membership: {} })).toBeNull();
  });
});

describe('presence', () => {
  it.each([
    [{ status: 'online', lastSeenAt: null }, '教室在线'],
    [{ status: 'uncertain', lastSeenAt: null }, '教室状态待确认'],
    [undefined, '教室状态待确认'],
    [{ status: 'offline', lastSeenAt: 'yesterday' }, '教室离线'],
    [{ status: 'offline', lastSeenAt: '2026-09-01T00:05:00Z' }, `教室离线 · 最后在线 ${formatBeijingDateTime(Date.parse('2026-09-01T00:05:00Z'))}`],
  ] as const)('%o → %s', (entry, label) => {
    expect(presenceLabel(entry as never)).toBe(label);
  });

  it('skips entries without a text class id and reads unknown statuses as uncertain', () => {
    expect(readPresence({ classes: [{ classId: 'c1', status: 'sleeping' }, { status: 'online' }, { classId: 5, status: 'online' }] })).toEqual({
      c1: { status: 'uncertain', lastSeenAt: null },
    });
  });

  describe('poll schedule', () => {
    let hidden = false;
    let maps: PresenceMap[] = [];
    let replies: (() => Promise<unknown>)[] = [];
    let calls = 0;
    let signals: AbortSignal[] = [];
    function poll() {
      return new PresencePoll({
        list: (signal) => {
          calls += 1;
          signals.push(signal);
          return (replies.shift() ?? (() => Promise.resolve({ classes: [] })))();
        },
        onChange: (map) => maps.push(map),
        isHidden: () => hidden,
        isOffline: () => false,
        now: () => Date.now(),
        random: () => 0.5,
        // The timers the page's poll runs on.
        setTimer: (run, ms) => k_global_timers.setTimeout(run, ms),
        clearTimer: (timer) => k_global_timers.clearTimeout(timer),
      });
    }
    beforeEach(() => {
      vi.useFakeTimers();
      hidden = false;
      maps = [];
      replies = [];
      calls = 0;
      signals = [];
    });
    afterEach(() => vi.useRealTimers());

    it('polls at once, then after 55 s plus the random share', async () => {
      const p = poll();
      p.start(false);
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toBe(1);
      await vi.advanceTimersByTimeAsync(59_999);
      expect(calls).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toBe(2);
      p.stop();
    });

    it('waits the larger of 30 s and Retry-After after a failure', async () => {
      replies.push(() => Promise.reject(Object.assign(new Error('busy'), { retryAfterMs: 45_000 })));
      const p = poll();
      p.start(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(maps.at(-1)).toEqual({});
      await vi.advanceTimersByTimeAsync(44_999);
      expect(calls).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toBe(2);
      p.stop();
    });

    it('a Retry-After past the timer limit holds the next poll instead of polling at once', async () => {
      replies.push(() => Promise.reject(Object.assign(new Error('busy'), { retryAfterMs: 3e12 })));
      const p = poll();
      p.start(true);
      await vi.advanceTimersByTimeAsync(3_600_000);
      expect(calls).toBe(1);
      p.stop();
    });

    it('a restart within 15 s waits; the call dialog polls at once', async () => {
      const p = poll();
      p.start(false);
      await vi.advanceTimersByTimeAsync(0);
      p.start(false);
      await vi.advanceTimersByTimeAsync(14_999);
      expect(calls).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toBe(2);
      p.start(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toBe(3);
      p.stop();
    });

    it('hiding aborts the running poll, empties the map and drops its late reply', async () => {
      let answer: (value: unknown) => void = () => {};
      replies.push(() => new Promise((resolve) => (answer = resolve)));
      const p = poll();
      p.start(true);
      await vi.advanceTimersByTimeAsync(0);
      hidden = true;
      p.onVisibilityChange();
      expect(signals[0]?.aborted).toBe(true);
      expect(maps).toEqual([{}]);
      answer({ classes: [{ classId: 'c1', status: 'online' }] });
      await vi.advanceTimersByTimeAsync(120_000);
      expect(maps).toEqual([{}]);
      expect(calls).toBe(1);
      hidden = false;
      p.onVisibilityChange();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toBe(2);
      p.stop();
    });

    it('a stale reply of an earlier poll is dropped', async () => {
      let first: (value: unknown) => void = () => {};
      replies.push(() => new Promise((resolve) => (first = resolve)));
      replies.push(() => Promise.resolve({ classes: [{ classId: 'c2', status: 'online' }] }));
      const p = poll();
      p.start(true);
      await vi.advanceTimersByTimeAsync(0);
      p.start(true);
      await vi.advanceTimersByTimeAsync(0);
      first({ classes: [{ classId: 'c1', status: 'online' }] });
      await vi.advanceTimersByTimeAsync(0);
      expect(maps).toEqual([{ c2: { status: 'online', lastSeenAt: null } }]);
      p.stop();
    });
  });
});

describe('Beijing time', () => {
  it('reads typed text with +08:00 whatever the zone', () => {
    expect(parseBeijing('2026-09-01T08:00')).toBe(Date.UTC(2026, 8, 1, 0, 0));
    expect(parseBeijing('2026-09-01')).toBe(Date.UTC(2026, 7, 31, 16, 0));
    expect(parseBeijing('9/1/2026')).toBeNull();
  });
  it('formats on the 24-hour clock', () => {
    expect(formatBeijingDateTime(Date.UTC(2026, 8, 1, 15, 4, 5))).toBe('2026/9/1 23:04:05');
  });
});
