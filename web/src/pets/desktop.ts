// The desktop pet as the classroom computer's main window decides it: the options kept per
// identity, the honour pet of the class and the snapshot handed to the pet window, and the
// numbered publishes the native side orders them by.
import { isObject } from '../api/errors';
import { isDead } from '../pet/rules/catalog';
import type { ClassEvent, PetState } from './records';
import { shownFailure } from '../ui/redact';

export const k_options_key_prefix = 'qv-pet-desktop-options:';
export const k_msg_options_not_saved = '桌面设置暂时无法保存。';

export interface DesktopOptions {
  readonly enabled: boolean;
  readonly metric: 'total' | 'weekly';
  readonly size: 'small' | 'medium' | 'large';
  readonly showNames: boolean;
  readonly hideFullscreen: boolean;
  readonly paused: boolean;
}

export const k_default_options: DesktopOptions = {
  enabled: true,
  metric: 'total',
  size: 'medium',
  showNames: false,
  hideFullscreen: true,
  paused: false,
};

interface LocalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// Stored options merged over the defaults; a text that is not a JSON object reads as defaults.
export function readOptions(storage: LocalStore, identity: string): DesktopOptions {
  let stored: unknown = null;
  try {
    const text = storage.getItem(k_options_key_prefix + identity);
    stored = text == null ? null : JSON.parse(text);
  } catch {
    stored = null;
  }
  return isObject(stored) ? { ...k_default_options, ...(stored as Partial<DesktopOptions>) } : k_default_options;
}

// The merged options; they apply at once even when they could not be stored.
export function writeOptions(storage: LocalStore, identity: string, options: DesktopOptions): { options: DesktopOptions; error: string } {
  try {
    storage.setItem(k_options_key_prefix + identity, JSON.stringify(options));
    return { options, error: '' };
  } catch {
    return { options, error: k_msg_options_not_saved };
  }
}

export function featureScope(mode: string, identity: string, classId: string, identityRevision: number, enabled: boolean): string {
  return JSON.stringify([mode, identity, classId, identityRevision, enabled]);
}

export interface HonourPet {
  readonly id: string;
  readonly species: string | null;
  readonly nickname: string;
  readonly xp: number;
  readonly peakXp: number;
  readonly lifeGeneration: number;
  readonly hatched: boolean;
  readonly name?: string;
}

export interface PetSnapshot {
  readonly scope: string;
  readonly pet: HonourPet | null;
  readonly event: ClassEvent | null;
  readonly options: DesktopOptions;
  readonly showToken: number;
}

// The top student of the chosen ranking while alive; otherwise none, and the pet window shows
// the class egg.
export function honourPet(state: PetState, options: DesktopOptions): HonourPet | null {
  const id = state.honors[options.metric]?.studentId;
  const student = id == null ? undefined : state.students.find((item) => item.id === id);
  if (student == null || isDead(student)) return null;
  const pet: HonourPet = {
    id: student.id,
    species: student.species ?? null,
    nickname: student.nickname ?? '',
    xp: student.xp ?? 0,
    peakXp: student.peakXp ?? student.xp ?? 0,
    lifeGeneration: student.lifeGeneration ?? 0,
    hatched: student.hatched === true,
  };
  return options.showNames ? { ...pet, name: student.name } : pet;
}

// The class event as far as it concerns the shown pet; who fed it stays in the main window.
export function eventFor(event: ClassEvent | null, pet: HonourPet | null): ClassEvent | null {
  if (event == null || pet == null || !event.ids.includes(pet.id)) return null;
  const { actor: _actor, ...rest } = event;
  const only = (ids: readonly string[]) => ids.filter((id) => id === pet.id);
  return { ...rest, ids: [pet.id], levels: only(event.levels), hatches: only(event.hatches) } as ClassEvent;
}

export interface SnapshotInput {
  readonly enabled: boolean;
  readonly mode: string;
  readonly scope: string;
  readonly state: PetState;
  readonly options: DesktopOptions;
  readonly showToken: number;
}

export function desktopSnapshot(input: SnapshotInput): PetSnapshot | null {
  if (!input.enabled || input.mode !== 'classroom' || !input.state.loaded || !input.options.enabled) return null;
  const pet = honourPet(input.state, input.options);
  return { scope: input.scope, pet, event: eventFor(input.state.event, pet), options: input.options, showToken: input.showToken };
}

export interface PublishDeps {
  readonly publish: (sequence: number, snapshot: PetSnapshot | null) => Promise<unknown>;
  // The native side's last accepted publish, so that a page loaded again after the clock was
  // set back still numbers above it.
  readonly readLast: () => Promise<unknown>;
  readonly loadedAtMs: number;
  readonly onError: (text: string) => void;
}

export function seedSequence(loadedAtMs: number, last: unknown): number {
  const fromClock = Math.floor(loadedAtMs) * 1000;
  const sequence = isObject(last) && typeof last.sequence === 'number' && Number.isSafeInteger(last.sequence) ? last.sequence : -1;
  return Math.max(fromClock, sequence + 1);
}

// Numbers the publishes and sends them one after the other, so a later snapshot never goes out
// with a smaller number than an earlier one.
export class DesktopPublisher {
  readonly #deps: PublishDeps;
  #next: Promise<number> | null = null;
  #chain: Promise<unknown> = Promise.resolve();

  constructor(deps: PublishDeps) {
    this.#deps = deps;
  }

  #sequence(): Promise<number> {
    this.#next ??= this.#deps.readLast().then(
      (last) => seedSequence(this.#deps.loadedAtMs, last),
      () => seedSequence(this.#deps.loadedAtMs, null),
    );
    const current = this.#next;
    this.#next = current.then((value) => value + 1);
    return current;
  }

  publish(snapshot: PetSnapshot | null): Promise<unknown> {
    const sequence = this.#sequence();
    const sent = this.#chain.then(async () => {
      try {
        await this.#deps.publish(await sequence, snapshot);
      } catch (error) {
        this.#deps.onError(shownFailure(error));
      }
    });
    this.#chain = sent;
    return sent;
  }
}
