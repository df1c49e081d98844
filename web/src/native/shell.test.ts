import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { Lifetime } from './lifetime';
import { checkShellUpdate, chooseFolder, onCloseRequested } from './shell';

describe('shell operations', () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = new FakeIpc();
    ipc.install();
  });
  afterEach(removeIpc);

  it('destroys the window after a close request unless a handler cancels it', async () => {
    const owner = new Lifetime();
    let cancel = true;
    await onCloseRequested((request) => {
      if (cancel) request.preventDefault();
    }, owner);
    ipc.emit('orvane://close-requested', null);
    await Promise.resolve();
    await Promise.resolve();
    expect(ipc.commands()).not.toContain('plugin:window|destroy');
    cancel = false;
    ipc.emit('orvane://close-requested', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ipc.commands()).toContain('plugin:window|destroy');
  });

  it('asks for one folder with the title and default path', async () => {
    ipc.answer('plugin:dialog|open', () => '/home/t/课件');
    await expect(chooseFolder({ title: '选择默认上传目录', defaultPath: '/home/t' })).resolves.toBe('/home/t/课件');
    expect(ipc.calls[0]).toEqual({
      command: 'plugin:dialog|open',
      args: { title: '选择默认上传目录', directory: true, multiple: false, defaultPath: '/home/t' },
    });
    ipc.answer('plugin:dialog|open', () => null);
    await expect(chooseFolder({ title: 't' })).resolves.toBeNull();
  });

  it('checks for an update with the time-out, no downgrades, and releases the resource', async () => {
    ipc.answer('plugin:updater|check', () => ({ rid: 9, version: '1.12.0', body: '## notes', date: '2026-01-01' }));
    await expect(checkShellUpdate()).resolves.toEqual({ version: '1.12.0', notes: '## notes', date: '2026-01-01' });
    expect(ipc.calls).toEqual([
      { command: 'plugin:updater|check', args: { timeout: 15000, allowDowngrades: false } },
      { command: 'plugin:resources|close', args: { rid: 9 } },
    ]);
    ipc.answer('plugin:updater|check', () => null);
    await expect(checkShellUpdate()).resolves.toBeNull();
  });
});
