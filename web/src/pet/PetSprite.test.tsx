import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PetSprite, k_idle_life_ms } from './PetSprite';

describe('PetSprite', () => {
  it.each([
    [{ id: 'p1', species: 'cat', name: '小橘', hatched: true, xp: 49, peakXp: 160 }, 'mature', '小橘的奶油橘猫，成熟期'],
    [{ id: 'p2', species: 'nope', hatched: true, xp: 60 }, 'growing', '新伙伴，成长期'],
    [{ id: 'p3', species: 'cat', name: '蛋蛋', hatched: false, xp: 0 }, 'egg', '蛋蛋的宠物蛋，累计 10 份粮食孵化'],
  ])('names and stages %j', (pet, stage, label) => {
    render(<PetSprite pet={pet} />);
    const sprite = screen.getByRole('img', { name: label });
    expect(sprite.dataset.stage).toBe(stage);
    expect(sprite.dataset.action).toBe('idle');
  });

  it('draws a dead pet still and grey', () => {
    render(<PetSprite pet={{ id: 'd', species: 'cat', hatched: true, xp: 10, status: 'dead' }} interactive />);
    const sprite = screen.getByRole('img', { name: '奶油橘猫，幼年期' });
    expect(sprite.className).toContain('pet-model-dead');
    expect(sprite.dataset.action).toBe('still');
    expect(sprite.tabIndex).toBe(-1);
  });

  it('shows the placeholder while the manifest has no picture', () => {
    render(<PetSprite pet={{ id: 'p', species: 'cat', hatched: true, xp: 0 }} />);
    expect(screen.getByText('素材待下载')).toBeTruthy();
    expect(screen.getByText('首次下载需联网；恢复连接后自动重试。')).toBeTruthy();
  });
});

describe('PetSprite class events', () => {
  it('keeps a pet that hatched a moment ago an egg until the hatching has played', () => {
    const hatched = { id: 'h', species: 'cat', hatched: true, xp: 10 };
    const event = { id: 'e1', kind: 'feed', ids: ['h'], hatches: ['h'], at: Date.now() - 100 };
    render(<PetSprite pet={hatched} classEvent={event} />);
    expect(screen.getByRole('img', { name: '宠物蛋，累计 10 份粮食孵化' }).dataset.stage).toBe('egg');
  });

  it('ignores a stale event and one for another pet', () => {
    const pet = { id: 'p', species: 'cat', hatched: true, xp: 10 };
    render(<PetSprite pet={pet} classEvent={{ id: 'old', kind: 'feed', ids: ['p'], hatches: ['p'], at: Date.now() - 7000 }} />);
    render(<PetSprite pet={{ ...pet, id: 'q' }} classEvent={{ id: 'x', kind: 'feed', ids: ['p'], hatches: ['p'], at: Date.now() }} />);
    expect(screen.getAllByRole('img', { name: '奶油橘猫，幼年期' })).toHaveLength(2);
  });
});

describe('PetSprite stage changes', () => {
  it('shows a level-up stage 1400 ms into a fresh level event, at once without one', async () => {
    vi.useFakeTimers();
    const young = { id: 'p', species: 'cat', hatched: true, xp: 45 };
    const event = { id: 'e', kind: 'feed', ids: ['p'], levels: ['p'], at: Date.now() };
    const { rerender } = render(<PetSprite pet={young} classEvent={event} />);
    rerender(<PetSprite pet={{ ...young, xp: 55 }} classEvent={event} />);
    const sprite = () => document.querySelector('.pet-sprite') as HTMLElement;
    expect(sprite().dataset.stage).toBe('baby');
    await act(async () => {
      vi.advanceTimersByTime(1400);
    });
    expect(sprite().dataset.stage).toBe('growing');
    rerender(<PetSprite pet={{ ...young, xp: 155 }} classEvent={null} />);
    expect(sprite().dataset.stage).toBe('mature');
    vi.useRealTimers();
  });
});

describe('PetSprite motion setting', () => {
  it('asks the reduced-motion setting once for the page however long the sprite runs, and follows its change', async () => {
    vi.useFakeTimers();
    const list = { matches: false };
    const ask = vi.fn(() => list as unknown as MediaQueryList);
    window.matchMedia = ask;
    try {
      render(<PetSprite pet={{ id: 'm', species: 'cat', hatched: true, xp: 10 }} interactive />);
      const sprite = () => document.querySelector('.pet-sprite') as HTMLElement;
      await act(async () => {
        vi.advanceTimersByTime(k_idle_life_ms + 100);
      });
      expect(sprite().dataset.action).toBe('look');
      list.matches = true;
      await act(async () => {
        vi.advanceTimersByTime(5 * k_idle_life_ms);
      });
      expect(sprite().dataset.action).toBe('idle');
      expect(ask).toHaveBeenCalledTimes(1);
    } finally {
      delete (window as { matchMedia?: unknown }).matchMedia;
      vi.useRealTimers();
    }
  });
});
