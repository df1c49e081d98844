// The class's pet data as the service returns it and as the store keeps it, with the pure steps
// of a refresh: checking a reply, deriving the class event from two replies and restricting a
// change's event to the pets it may name.
import { isObject } from '../api/errors';
import { isDead } from '../pet/rules/catalog';
import { petProgress } from '../pet/rules/level';

export const k_msg_reply_invalid = '宠物数据未能正确同步，请重试。';

export interface PetStudent {
  readonly id: string;
  readonly name: string;
  readonly group?: string;
  readonly species?: string | null;
  readonly nickname?: string;
  readonly xp?: number;
  readonly peakXp?: number;
  readonly hatched?: boolean;
  readonly lifeGeneration?: number;
  readonly deadAt?: string | number | null;
  readonly status?: string;
  readonly paused?: boolean;
  readonly protectionDays?: number;
  readonly rescueDays?: number;
  readonly deadlineAt?: string | number | null;
  readonly leaves?: readonly { readonly startDate: string; readonly endDate: string }[];
  readonly revision?: number;
  readonly adopted?: boolean;
}

export interface PetActivity {
  readonly id: string;
  readonly name: string;
  readonly rule: string;
  readonly state?: string;
  readonly group?: string;
  readonly each: number;
  readonly count: number;
  readonly required: number;
  readonly funded: number;
  readonly startAt: string | number;
  readonly endAt: string | number;
  readonly owner?: string;
  readonly ownerName?: string;
  readonly contributions?: readonly { readonly name: string; readonly amount: number; readonly refunded?: boolean }[];
  readonly needsCareCount?: number;
  readonly revision?: number;
}

export interface PetCalendar {
  readonly revision: number;
  readonly weekdays: readonly number[];
  readonly holidays: readonly { readonly startDate: string; readonly endDate: string }[];
  readonly schoolDates: readonly string[];
}

export interface PetRecord {
  readonly id: string;
  readonly kind: string;
  readonly activityName?: string;
  readonly reason?: string;
  readonly at: string | number;
  readonly free?: number;
  readonly paid?: number;
  readonly total: number;
}

export interface PetWallet {
  readonly free: number;
  readonly dailyLimit: number;
  readonly paid: number;
  readonly reserved?: number | null;
}

export interface ClassEvent {
  readonly id: string;
  readonly kind: string;
  readonly ids: readonly string[];
  readonly levels: readonly string[];
  readonly hatches: readonly string[];
  readonly at: number;
  readonly [other: string]: unknown;
}

export type PetStatus = 'idle' | 'refreshing' | 'synced' | 'failed';

export interface PetState {
  readonly classId: string;
  readonly students: readonly PetStudent[];
  readonly activities: readonly PetActivity[];
  readonly activityHistory: { readonly nextCursor: string | null };
  readonly honors: Readonly<Record<string, { readonly studentId?: string } | undefined>>;
  readonly calendar: PetCalendar | null;
  readonly careChanges: readonly { readonly teacher: string; readonly kind: string; readonly at: string | number }[];
  readonly records: readonly PetRecord[];
  readonly wallet: PetWallet | null;
  readonly historyCursor: string | null;
  readonly historyTrail: readonly (string | null)[];
  readonly event: ClassEvent | null;
  readonly status: PetStatus;
  readonly error: string;
  readonly loaded: boolean;
  readonly offset: number;
}

export const k_empty_pet_state: PetState = {
  classId: '',
  students: [],
  activities: [],
  activityHistory: { nextCursor: null },
  honors: {},
  calendar: null,
  careChanges: [],
  records: [],
  wallet: null,
  historyCursor: null,
  historyTrail: [],
  event: null,
  status: 'idle',
  error: '',
  loaded: false,
  offset: 0,
};

// The members a reply brings; the rest of the state is the store's own.
export type PetData = Pick<
  PetState,
  'classId' | 'students' | 'activities' | 'activityHistory' | 'honors' | 'calendar' | 'careChanges' | 'records' | 'wallet'
>;

// A reply for this class with both lists, or an error with the one text the pages show.
export function readPetReply(reply: unknown, classId: string, mode: 'teacher' | 'classroom'): { data: PetData; serverTime: number | null } {
  if (!isObject(reply) || reply.classId !== classId || !Array.isArray(reply.students) || !Array.isArray(reply.activities)) {
    throw new Error(k_msg_reply_invalid);
  }
  const history = isObject(reply.activityHistory) ? reply.activityHistory : {};
  const teacher = mode === 'teacher';
  const data: PetData = {
    classId,
    students: reply.students.filter(isObject) as unknown as PetStudent[],
    activities: reply.activities.filter(isObject) as unknown as PetActivity[],
    activityHistory: { nextCursor: typeof history.nextCursor === 'string' && history.nextCursor !== '' ? history.nextCursor : null },
    honors: isObject(reply.honors) ? (reply.honors as PetState['honors']) : {},
    calendar: isObject(reply.calendar) ? (reply.calendar as unknown as PetCalendar) : null,
    careChanges: Array.isArray(reply.careChanges) ? (reply.careChanges.filter(isObject) as unknown as PetState['careChanges']) : [],
    records: teacher && Array.isArray(reply.records) ? (reply.records.filter(isObject) as unknown as PetRecord[]) : [],
    wallet: teacher && isObject(reply.wallet) ? (reply.wallet as unknown as PetWallet) : null,
  };
  const serverTime = typeof reply.serverTime === 'number' && Number.isFinite(reply.serverTime) ? reply.serverTime : null;
  return { data, serverTime };
}

function xpOf(student: PetStudent): number {
  return typeof student.xp === 'number' && Number.isFinite(student.xp) ? student.xp : 0;
}

function generationOf(student: PetStudent): number {
  return typeof student.lifeGeneration === 'number' ? student.lifeGeneration : 0;
}

function hasSpecies(student: PetStudent): boolean {
  return typeof student.species === 'string' && student.species !== '';
}

// The event a refresh shows: the pets of the same life that are alive and gained food. With
// none, a new life or a death makes any earlier event stale (it would animate the wrong pet),
// otherwise the earlier event stays.
export function deriveClassEvent(
  before: readonly PetStudent[],
  after: readonly PetStudent[],
  previous: ClassEvent | null,
  makeId: () => string,
  now: number,
): ClassEvent | null {
  const earlier = new Map(before.map((student) => [student.id, student]));
  const ids: string[] = [];
  const levels: string[] = [];
  const hatches: string[] = [];
  let stale = false;
  for (const student of after) {
    const old = earlier.get(student.id);
    if (old == null) continue;
    if (generationOf(old) !== generationOf(student) || isDead(student)) {
      stale = true;
      continue;
    }
    if (xpOf(student) <= xpOf(old)) continue;
    ids.push(student.id);
    if (hasSpecies(student) && petProgress(xpOf(student)).level > petProgress(xpOf(old)).level) levels.push(student.id);
    if (student.hatched === true && old.hatched !== true) hatches.push(student.id);
  }
  if (ids.length > 0) return { id: makeId(), kind: 'feed', ids, levels, hatches, at: now };
  return stale ? null : previous;
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

// A change's reply may name pets that are gone, dead or adopted anew since; its event keeps only
// the pets it can still mean.
export function restrictReplyEvent(event: unknown, students: readonly PetStudent[], makeId: () => string, now: number): ClassEvent | null {
  if (!isObject(event)) return null;
  const generations = isObject(event.generations) ? event.generations : null;
  const present = new Map(students.map((student) => [student.id, student]));
  const ids = textList(event.ids).filter((id) => {
    const student = present.get(id);
    if (student == null || isDead(student)) return false;
    if (generations == null || !Object.hasOwn(generations, id)) return true;
    return generations[id] === generationOf(student);
  });
  if (ids.length === 0) return null;
  const kept = new Set(ids);
  return {
    ...event,
    id: typeof event.id === 'string' && event.id !== '' ? event.id : makeId(),
    kind: typeof event.kind === 'string' ? event.kind : 'feed',
    ids,
    levels: textList(event.levels).filter((id) => kept.has(id)),
    hatches: textList(event.hatches).filter((id) => kept.has(id)),
    at: now,
  };
}

// Keeps the old value of every member whose JSON text did not change, so views holding it do
// not redraw.
export function keepEqual<T extends object>(before: T, after: T): T {
  const out: Record<string, unknown> = { ...(after as Record<string, unknown>) };
  let same = true;
  for (const key of Object.keys(after)) {
    const old = (before as Record<string, unknown>)[key];
    const next = (after as Record<string, unknown>)[key];
    if (old === next || (typeof next === 'object' && next !== null && JSON.stringify(old) === JSON.stringify(next))) {
      out[key] = old;
    } else {
      same = false;
    }
  }
  if (same && Object.keys(before).length === Object.keys(after).length) return before;
  return out as T;
}
