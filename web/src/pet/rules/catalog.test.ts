import { describe, expect, it } from 'vitest';
import { growthStage, k_pet_catalog, petStage, speciesName } from './catalog';

describe('pet catalog and stages', () => {
  it('holds sixty species with unique ids', () => {
    expect(k_pet_catalog).toHaveLength(60);
    expect(new Set(k_pet_catalog.map((s) => s.id)).size).toBe(60);
    expect(speciesName('dragon')).toBe('青芽小龙');
    expect(speciesName('no-such')).toBe('新伙伴');
  });

  it.each([
    [{ xp: 0 }, 'baby'],
    [{ xp: 49 }, 'baby'],
    [{ xp: 50 }, 'growing'],
    [{ xp: 149 }, 'growing'],
    [{ xp: 150 }, 'mature'],
    // The peak counts: a pet that lost xp keeps the stage it reached.
    [{ xp: 49, peakXp: 160 }, 'mature'],
    [{ xp: 200, peakXp: 60 }, 'growing'],
  ])('%j is %s', (pet, stage) => {
    expect(growthStage(pet)).toBe(stage);
  });

  it.each([
    [{ id: 'a', species: null, hatched: true, xp: 500 }, 'egg'],
    [{ id: 'a', species: 'cat', hatched: false, xp: 500 }, 'egg'],
    [{ id: 'a', species: 'cat', hatched: true, xp: 500 }, 'mature'],
  ])('%j is drawn as %s', (pet, stage) => {
    expect(petStage(pet)).toBe(stage);
  });
});
