// Which "pet-snapshot" deliveries the pet page takes: the listener and the first `pet_read` may
// race, and events may overtake each other, so a delivery counts only when its sequence is at
// least the last accepted one (an equal one is the same publish read twice: the later wins).
import type { PetSnapshotEvent } from '../native/records';

export interface PetOptions {
  readonly size: 'small' | 'medium' | 'large';
  readonly paused: boolean;
  readonly showNames: boolean;
}

export interface PagePet {
  readonly id: string;
  readonly species?: string | null;
  readonly name?: string | null;
  readonly nickname?: string | null;
  readonly xp?: number | null;
  readonly peakXp?: number | null;
  readonly hatched?: boolean | null;
  readonly deadAt?: string | number | null;
  readonly status?: string | null;
}

export interface PageSnapshot {
  readonly scope: string;
  readonly pet: PagePet | null;
  readonly event: { readonly ids?: readonly string[] } | null;
  readonly options: PetOptions;
  readonly showToken: string;
}

export const k_default_options: PetOptions = { size: 'medium', paused: false, showNames: false };

export const k_class_egg: PagePet = { id: 'class-egg', species: null, xp: 0, hatched: false, nickname: '班级宠物蛋' };

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value != null && !Array.isArray(value);
}

function readOptions(value: unknown): PetOptions {
  if (!isObject(value)) return k_default_options;
  const size = value.size === 'small' || value.size === 'large' ? value.size : 'medium';
  return { size, paused: value.paused === true, showNames: value.showNames === true };
}

// The main window sends the time it asked for the pet to show again as a number; older pages
// sent text. Either way the page only compares it, so both become one text.
function tokenText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// The page's view of a published snapshot; a snapshot without a usable "pet" draws the egg.
export function readSnapshot(value: unknown): PageSnapshot | null {
  if (!isObject(value)) return null;
  const pet = isObject(value.pet) && typeof value.pet.id === 'string' ? (value.pet as unknown as PagePet) : null;
  return {
    scope: typeof value.scope === 'string' ? value.scope : '',
    pet,
    event: isObject(value.event) ? (value.event as PageSnapshot['event']) : null,
    options: readOptions(value.options),
    showToken: tokenText(value.showToken),
  };
}

export interface Intake {
  readonly sequence: number;
  readonly snapshot: PageSnapshot | null;
}

export const k_initial_intake: Intake = { sequence: -1, snapshot: null };

// The intake after a delivery, or the same object when the delivery is stale or malformed.
export function acceptDelivery(intake: Intake, delivery: PetSnapshotEvent | null | undefined): Intake {
  if (delivery == null || typeof delivery.sequence !== 'number' || !Number.isFinite(delivery.sequence)) return intake;
  if (delivery.sequence < intake.sequence) return intake;
  return { sequence: delivery.sequence, snapshot: readSnapshot(delivery.snapshot) };
}
