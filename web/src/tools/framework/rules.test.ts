// The program's rules table through the real tool store: two windows acting on the same
// revision, a countdown finished once, and a refused change that writes nothing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeIpc } from '../../testing/fake-ipc';
import { k_msg_draw_revision } from '../picker/draw';
import { k_msg_timer_revision } from '../timer/transition';
import { k_tools_document_key } from './document';
import { createPlugins, type Plugins } from './plugins';
import { k_tool_rules } from './rules';
import { protectedFixture } from './test-fixtures';

afterEach(() => removeIpc());

const t0 = Date.UTC(2026, 8, 1, 1);

async function windows(clock: { now: number }) {
  const fixture = await protectedFixture(() => clock.now);
  const installed = { version: '1.0.0', enabled: true, installedAt: 1 };
  fixture.storage.setItem(
    k_tools_document_key,
    JSON.stringify({ schema: 1, devices: { 'classroom-device': { 'classroom.random-picker': installed, 'classroom.timer': installed } }, preferences: {}, activities: {}, teachingSync: {} }),
  );
  const notify = vi.fn();
  const open = (): Plugins =>
    createPlugins(fixture.store.read(), {
      store: fixture.store,
      sync: null,
      rules: k_tool_rules,
      mode: 'classroom',
      teacherId: '',
      currentClass: { id: 'c1', name: '一班', number: '100234' },
      classes: [],
      roster: () => [
        { id: 's1', name: '张三', number: '1', active: true },
        { id: 's2', name: '李四', number: '', active: true },
      ],
      now: () => clock.now,
      confirmAdmin: () => Promise.resolve(),
      notify,
    });
  return { fixture, open, notify };
}

describe('the rules table on the tool store', () => {
  it('lets only the first of two draws from one revision through', async () => {
    const { open } = await windows({ now: t0 });
    const first = open();
    const second = open();
    const results = await Promise.allSettled([
      first.changeActivity('classroom.random-picker', 'draw', 0, undefined, 'c1'),
      second.changeActivity('classroom.random-picker', 'draw', 0, undefined, 'c1'),
    ]);
    expect(results[0]).toMatchObject({ status: 'fulfilled', value: { revision: 1, round: 1 } });
    expect(results[1]).toMatchObject({ status: 'rejected', reason: new Error(k_msg_draw_revision) });
    const stored = open().activity('classroom.random-picker') as { used: string[]; last: { students: unknown[] } };
    expect(stored.used).toHaveLength(1);
    expect(stored.last.students).toHaveLength(1);
  });

  it('runs a countdown to its end once, toasting only in the window that finished it', async () => {
    const clock = { now: t0 };
    const { open, notify } = await windows(clock);
    const started = await open().changeCountdown(0, 'start', { durationSeconds: 60 });
    expect(started).toMatchObject({ phase: 'running', deadline: t0 + 60_000, revision: 1 });
    await expect(open().changeCountdown(0, 'pause')).rejects.toThrow(k_msg_timer_revision);
    await expect(open().changeCountdown(1, 'complete')).resolves.toBeUndefined();
    // The clock jumps ten minutes with no timer run in between; the next check finishes it.
    clock.now += 600_000;
    const [a, b] = await Promise.all([open().changeCountdown(1, 'complete'), open().changeCountdown(1, 'complete')]);
    expect([a?.phase, b?.phase].filter((phase) => phase === 'finished')).toHaveLength(1);
    expect(notify).toHaveBeenCalledTimes(1);
    expect(open().countdown).toMatchObject({ phase: 'finished', remainingMs: 0, deadline: null, revision: 2 });
  });
});
