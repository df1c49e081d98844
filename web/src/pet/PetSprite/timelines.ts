// The actions a pet plays and which sheet frame shows at a given moment of each. Pure data and
// arithmetic: the sprite asks `frameFor` on every tick of the shared clock.

export const k_pet_actions = [
  'idle',
  'look',
  'rest',
  'walk',
  'wave',
  'pet',
  'feed',
  'happy',
  'level',
  'hatch',
  'drag',
  'land',
] as const;
export type PetAction = (typeof k_pet_actions)[number];
export type Direction = 'left' | 'right';

export const k_action_priority: Readonly<Record<PetAction, number>> = {
  idle: 0,
  look: 1,
  rest: 1,
  walk: 1,
  wave: 2,
  pet: 2,
  drag: 3,
  land: 3,
  happy: 3,
  feed: 4,
  level: 5,
  hatch: 6,
};

// Actions nothing of lower rank interrupts: they are rewards the class should see to the end.
export const k_sticky_actions: ReadonlySet<PetAction> = new Set<PetAction>(['hatch', 'level', 'feed']);

export function isPetAction(value: unknown): value is PetAction {
  return typeof value === 'string' && (k_pet_actions as readonly string[]).includes(value);
}

// [frame, milliseconds] in order.
export type Timeline = readonly (readonly [number, number])[];

export type SheetKind = 'creature' | 'egg' | 'enhanced';

const creature: Partial<Record<PetAction, Timeline>> = {
  idle: [[0, 3100], [1, 100], [2, 140], [3, 100], [0, 700]],
  wave: [[0, 100], [4, 150], [5, 180], [6, 170], [5, 160], [6, 170], [5, 160], [7, 170], [0, 400]],
  pet: [[0, 100], [15, 400], [1, 100], [2, 220], [15, 550], [3, 100], [0, 350]],
  feed: [[0, 100], [8, 180], [9, 180], [10, 180], [9, 180], [10, 180], [9, 180], [10, 180], [11, 230], [0, 390]],
  happy: [[0, 100], [12, 180], [13, 220], [14, 150], [0, 160], [12, 160], [13, 220], [14, 150], [0, 450]],
  level: [[0, 100], [12, 180], [13, 250], [14, 150], [5, 180], [6, 180], [5, 180], [6, 180], [7, 180], [15, 450], [0, 400]],
};

const egg: Partial<Record<PetAction, Timeline>> = {
  idle: [[0, 3200], [1, 160], [2, 160], [3, 200], [0, 500]],
  drag: [[4, 180], [5, 160], [4, 700]],
  land: [[5, 130], [6, 130], [7, 150], [0, 250]],
  pet: [[4, 180], [5, 160], [6, 160], [7, 160], [4, 300], [0, 600]],
  wave: [[0, 100], [1, 200], [2, 200], [1, 200], [2, 200], [3, 180], [0, 300]],
  feed: [[4, 200], [5, 160], [6, 160], [7, 200], [4, 240], [0, 400]],
  happy: [[4, 160], [5, 160], [6, 160], [7, 160], [4, 240], [0, 400]],
  hatch: [[0, 180], [1, 120], [2, 120], [8, 240], [9, 260], [10, 280], [11, 280], [12, 300], [13, 300], [14, 300], [15, 420]],
};

const walk: Timeline = Array.from({ length: 24 }, (_, i) => [i % 8, 100] as const);
const petting: Timeline = Array.from({ length: 8 }, (_, i) => [16 + i, i === 4 ? 420 : 170] as const);

const enhanced: Partial<Record<PetAction, Timeline>> = {
  idle: [[16, 3000], [19, 120], [20, 150], [22, 120], [16, 800]],
  look: [[16, 100], [17, 220], [18, 600], [17, 180], [16, 300]],
  rest: [[16, 180], [19, 180], [20, 1300], [21, 650], [22, 150], [23, 200]],
  walk,
  feed: [[8, 120], [9, 160], [10, 160], [11, 160], [12, 160], [10, 160], [11, 160], [12, 160], [13, 180], [14, 180], [15, 280], [16, 240]],
  pet: petting,
  drag: [[24, 140], [25, 160], [26, 240], [25, 240]],
  land: [[27, 100], [28, 130], [29, 150], [30, 160], [31, 200]],
};

function lookToward(direction: Direction): Timeline {
  return [[16, 120], [direction === 'left' ? 17 : 22, 800], [16, 300]];
}

const tables: Readonly<Record<SheetKind, Partial<Record<PetAction, Timeline>>>> = { creature, egg, enhanced };

export function hasTimeline(kind: SheetKind, action: PetAction): boolean {
  return tables[kind][action] != null;
}

// The steps an action plays on a sheet. A classic sheet without the action plays its "pet"
// steps, an enhanced one its "idle" steps.
export function timelineFor(kind: SheetKind, action: PetAction, direction?: Direction | null): Timeline {
  if (kind === 'enhanced' && action === 'look' && direction != null) return lookToward(direction);
  const table = tables[kind];
  return table[action] ?? (kind === 'enhanced' ? table.idle! : table.pet!);
}

export function timelineLength(steps: Timeline): number {
  return steps.reduce((sum, [, ms]) => sum + ms, 0);
}

// Spreads pets of one page over the idle loop so they do not blink in step.
export function petOffset(id: string): number {
  let sum = 0;
  for (let i = 0; i < id.length; i += 1) sum += id.charCodeAt(i);
  return (sum * 37) % 3200;
}

function frameAtTime(steps: Timeline, t: number): number {
  let passed = 0;
  for (const [frame, ms] of steps) {
    passed += ms;
    if (t < passed) return frame;
  }
  return steps[steps.length - 1]![0];
}

// How long after `t` the step playing at `t` ends (Infinity past the last step).
function stepEndAfter(steps: Timeline, t: number): number {
  let passed = 0;
  for (const [, ms] of steps) {
    passed += ms;
    if (t < passed) return passed - t;
  }
  return Infinity;
}

export interface FrameQuery {
  readonly kind: SheetKind;
  readonly action: PetAction;
  readonly elapsed: number; // ms since the action started
  readonly petId: string;
  readonly direction?: Direction | null;
  readonly reduced?: boolean;
}

// Where in its timeline the action is: idle and drag loop, shifted by the pet's offset;
// everything else plays once.
function playedAt(query: FrameQuery, steps: Timeline): number {
  const elapsed = Math.max(0, query.elapsed);
  if (query.action === 'idle' || query.action === 'drag') {
    return (elapsed + petOffset(query.petId)) % timelineLength(steps);
  }
  return elapsed;
}

// The frame on screen: idle and drag loop (shifted by the pet's offset), everything else plays
// once and holds its last frame. Reduced motion shows one still frame per situation.
export function frameFor(query: FrameQuery): number {
  const { kind, action } = query;
  if (query.reduced === true) {
    if (kind === 'enhanced') return action === 'drag' ? 25 : action === 'land' ? 31 : 16;
    return kind === 'egg' && action === 'drag' ? 4 : 0;
  }
  const steps = timelineFor(kind, action, query.direction);
  return frameAtTime(steps, playedAt(query, steps));
}

// How long the frame `frameFor` answers may stay on screen before the timeline can change it:
// the sprite's clock sleeps that long. Infinity when it never changes (a still frame under
// reduced motion, or an action that has played to its end and holds).
export function frameHoldsFor(query: FrameQuery): number {
  if (query.reduced === true) return Infinity;
  const steps = timelineFor(query.kind, query.action, query.direction);
  return stepEndAfter(steps, playedAt(query, steps));
}
