// The class pet's level arithmetic: food (xp) needed for each level and the progress within it.

// Food needed to reach level `level`: 0, 10, 25, 45, 70, 100, 135, ...
export function levelThreshold(level: number): number {
  const a = Math.max(0, level - 1);
  return (a * (a + 3) * 5) / 2;
}

export interface PetProgress {
  readonly level: number;
  readonly current: number;
  readonly required: number;
  readonly remaining: number;
  readonly next: number;
}

export function petProgress(xp: number | null | undefined): PetProgress {
  const a = typeof xp === 'number' && Number.isFinite(xp) ? Math.floor(Math.max(0, xp)) : 0;
  let level = Math.floor((Math.sqrt(9 + 1.6 * a) - 3) / 2) + 1;
  while (level > 1 && levelThreshold(level) > a) level -= 1;
  while (levelThreshold(level + 1) <= a) level += 1;
  const threshold = levelThreshold(level);
  const required = 10 + 5 * (level - 1);
  const current = a - threshold;
  return { level, current, required, remaining: required - current, next: threshold + required };
}
