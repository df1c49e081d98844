import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PetSprite } from './PetSprite';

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
