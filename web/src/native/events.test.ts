import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { listen } from './events';
import { Lifetime } from './lifetime';

describe('owner-bound listeners', () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = new FakeIpc();
    ipc.install();
  });
  afterEach(removeIpc);

  it('delivers events to the handler while the owner lives and unsubscribes when it ends', async () => {
    const owner = new Lifetime();
    const seen: unknown[] = [];
    await listen('pet-input-error', (text) => seen.push(text), owner);
    expect(ipc.calls[0]).toEqual({ command: 'plugin:event|listen', args: { event: 'pet-input-error' } });
    ipc.emit('pet-input-error', '无效的宠物输入区域');
    ipc.emit('pet-action', { action: 'open' });
    owner.end();
    ipc.emit('pet-input-error', 'late');
    expect(seen).toEqual(['无效的宠物输入区域']);
    expect(ipc.calls.at(-1)).toEqual({ command: 'plugin:event|unlisten', args: { event: 'pet-input-error', id: 1 } });
  });

  it('unsubscribes as soon as the subscription arrives when the owner ended first', async () => {
    let release: (id: number) => void = () => {};
    ipc.answer('plugin:event|listen', () => new Promise<number>((resolve) => (release = resolve)));
    const owner = new Lifetime();
    const seen: unknown[] = [];
    const pending = listen('classroom-tray-quit', (payload) => seen.push(payload), owner);
    owner.end();
    expect(ipc.commands()).toEqual(['plugin:event|listen']);
    release(7);
    await pending;
    ipc.emit('classroom-tray-quit', null);
    expect(seen).toEqual([]);
    expect(ipc.calls.at(-1)).toEqual({ command: 'plugin:event|unlisten', args: { event: 'classroom-tray-quit', id: 7 } });
  });

  it('keeps other listeners of the same event when one unsubscribes', async () => {
    const first = new Lifetime();
    const second = new Lifetime();
    const seen: string[] = [];
    await listen('pet-input-error', () => seen.push('first'), first);
    const stopSecond = await listen('pet-input-error', () => seen.push('second'), second);
    stopSecond();
    stopSecond();
    ipc.emit('pet-input-error', 'x');
    expect(seen).toEqual(['first']);
    expect(ipc.commands().filter((c) => c === 'plugin:event|unlisten')).toHaveLength(1);
    second.end();
    expect(ipc.commands().filter((c) => c === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('rejects when the shell refuses the subscription and delivers nothing', async () => {
    ipc.answer('plugin:event|listen', () => {
      throw 'WINDOW_COMMAND_FORBIDDEN';
    });
    const seen: unknown[] = [];
    await expect(listen('pet-snapshot', (p) => seen.push(p), new Lifetime())).rejects.toBe('WINDOW_COMMAND_FORBIDDEN');
    ipc.emit('pet-snapshot', { sequence: 1, snapshot: null });
    expect(seen).toEqual([]);
  });

  it('a failing handler does not keep the event from the others', async () => {
    const owner = new Lifetime();
    const seen: string[] = [];
    const quiet = console.error;
    console.error = () => {};
    try {
      await listen('pet-input-error', () => {
        throw new Error('boom');
      }, owner);
      await listen('pet-input-error', (text) => seen.push(text), owner);
      ipc.emit('pet-input-error', 'x');
    } finally {
      console.error = quiet;
    }
    expect(seen).toEqual(['x']);
  });

  it('subscribes to nothing outside the desktop program', async () => {
    removeIpc();
    const stop = await listen('pet-snapshot', () => {}, new Lifetime());
    expect(typeof stop).toBe('function');
    stop();
  });
});
