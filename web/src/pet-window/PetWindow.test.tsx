import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { PetWindow } from './PetWindow';

const pet = (id: string, extra: Record<string, unknown> = {}) => ({ id, species: 'cat', hatched: true, xp: 12, nickname: `n-${id}`, ...extra });
const snapshot = (scope: string, p: unknown, options: unknown = undefined) => ({ scope, pet: p, event: null, options, showToken: 'tok' });

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

afterEach(() => {
  removeIpc();
  vi.useRealTimers();
});

describe('pet window page', () => {
  it('listens before reading and keeps the newest sequence', async () => {
    const ipc = new FakeIpc().answer('pet_read', () => ({ sequence: 3, snapshot: snapshot('s1', pet('a')) }));
    ipc.install();
    render(<PetWindow />);
    await settle();
    const commands = ipc.commands();
    expect(commands.indexOf('plugin:event|listen')).toBeLessThan(commands.indexOf('pet_read'));
    expect(document.querySelector('.desktop-surface')?.getAttribute('data-student')).toBe('a');

    act(() => ipc.emit('pet-snapshot', { sequence: 2, snapshot: snapshot('s2', pet('b')) }));
    expect(document.querySelector('.desktop-surface')?.getAttribute('data-student')).toBe('a');
    act(() => ipc.emit('pet-snapshot', { sequence: 3, snapshot: snapshot('s2', pet('b')) }));
    expect(document.querySelector('.desktop-surface')?.getAttribute('data-student')).toBe('b');
    act(() => ipc.emit('pet-snapshot', { sequence: 4, snapshot: null }));
    expect(document.querySelector('.desktop-surface')).toBeNull();
  });

  it('draws the class egg with default options and reports its regions for the scope', async () => {
    const ipc = new FakeIpc().answer('pet_read', () => ({ sequence: 1, snapshot: snapshot('scope-1', null) }));
    ipc.install();
    render(<PetWindow />);
    await settle();
    const surface = document.querySelector('.desktop-surface')!;
    expect(surface.getAttribute('data-size')).toBe('medium');
    expect(surface.getAttribute('data-student')).toBe('');
    expect(screen.getByRole('button', { name: '查看成长之星' }).textContent).toBe('等待第一份鼓励');
    const regions = ipc.calls.filter((c) => c.command === 'pet_set_regions');
    expect(regions.length).toBeGreaterThan(0);
    expect(regions[0]!.args.scope).toBe('scope-1');
  });

  it('shows command failures in a banner that a click clears', async () => {
    const ipc = new FakeIpc()
      .answer('pet_read', () => ({ sequence: 1, snapshot: snapshot('s', pet('a'), { size: 'large', paused: true }) }))
      .answer('pet_request_options', () => {
        throw '宠物窗口尚未就绪';
      });
    ipc.install();
    render(<PetWindow />);
    await settle();
    expect(document.documentElement.dataset.petReduced).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '打开宠物菜单' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '恢复动作' }));
    await settle();
    const banner = screen.getByRole('alert');
    expect(banner.textContent).toBe('宠物窗口尚未就绪');
    expect(ipc.calls.find((c) => c.command === 'pet_request_options')?.args).toEqual({ patch: { paused: false } });
    fireEvent.click(banner);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
