// The decisions of the class pets page, kept apart from its drawing: labels of life statuses
// and food records, paging and filtering of the wall, which ticked pets a batch feed counts,
// what a dialog's action needs, and the idempotency key of a repeated change.
import { isDead, isEgg } from '../../pet/rules/catalog';
import { normalizeGroup } from '../../pet/rules/class';
import type { PetActivity, PetRecord, PetState, PetStudent, PetWallet } from '../../pets/records';

export const k_page_size = 40;
export const k_msg_save_failed = '保存失败，请同步后重试。';
export const k_revive_cost = 10;
export const k_feed_max = 20;
export const k_reason_max = 100;
export const k_name_max = 60;
export const k_rule_max = 500;
export const k_nickname_max = 12;

export type WallFilter = 'all' | 'hungry' | 'danger' | 'dead';

export const k_life_labels: Readonly<Record<string, string>> = {
  egg: '孵化中',
  healthy: '饱食',
  hungry: '饥饿',
  danger: '待救助',
  dead: '已死亡',
  protected: '成长保护',
};

export const k_record_labels: Readonly<Record<string, string>> = {
  feed: '课堂投喂',
  contribute: '活动出粮',
  goal: '活动奖励发放',
  refund: '退回长期粮食',
  admin_grant: '管理员发放',
  revive: '复活并投喂',
};

export function isAdopted(student: PetStudent): boolean {
  return student.adopted === true || (student.adopted == null && typeof student.species === 'string' && student.species !== '');
}

export function isAlive(student: PetStudent): boolean {
  return !isDead(student);
}

// Shown for pets with a species; a paused hatched pet says so.
export function lifeLabel(student: PetStudent): string {
  if (student.species == null || student.species === '') return '';
  const label = k_life_labels[student.status ?? ''] ?? k_life_labels[isEgg(student) ? 'egg' : 'healthy']!;
  return student.paused === true && student.hatched === true ? `${label} · 暂停计时` : label;
}

export function lifeDetail(student: PetStudent, deadlineDate: string): string {
  switch (student.status) {
    case 'protected':
      return `保护剩余 ${Math.ceil(student.protectionDays ?? 0)} 个上课日；结束后仍为 0 才开始救助倒计时。`;
    case 'danger':
      return `剩余约 ${Math.ceil(student.rescueDays ?? 0)} 个上课日，预计${deadlineDate} 截止。及时投喂即可恢复。`;
    case 'dead':
      return `教师可使用 ${k_revive_cost} 份粮食复活；也可在教室端重新领养，从 1 级宠物蛋开始。`;
    default:
      return '';
  }
}

export function matchesFilter(student: PetStudent, filter: WallFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'dead') return isDead(student);
  return student.status === filter;
}

export function filterCounts(students: readonly PetStudent[]): Record<WallFilter, number> {
  const count = (filter: WallFilter) => students.filter((student) => matchesFilter(student, filter)).length;
  return { all: students.length, hungry: count('hungry'), danger: count('danger'), dead: count('dead') };
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / k_page_size));
}

export function pageOf<T>(items: readonly T[], page: number): { items: readonly T[]; page: number; pages: number } {
  const pages = pageCount(items.length);
  const shown = Math.min(Math.max(1, Math.floor(page) || 1), pages);
  return { items: items.slice((shown - 1) * k_page_size, shown * k_page_size), page: shown, pages };
}

// A batch feed counts only the ticked pets that are still adopted and alive.
export function feedablePets(students: readonly PetStudent[], selected: ReadonlySet<string>): PetStudent[] {
  return students.filter((student) => selected.has(student.id) && isAdopted(student) && isAlive(student));
}

export function availableFood(wallet: PetWallet | null): number {
  if (wallet == null) return 0;
  return (Number(wallet.free) || 0) + (Number(wallet.paid) || 0);
}

export interface FeedCheck {
  readonly total: number;
  readonly available: number;
  readonly allowed: boolean;
}

export function feedCheck(pets: readonly PetStudent[], amount: number, reason: string, wallet: PetWallet | null, writable: boolean): FeedCheck {
  const available = availableFood(wallet);
  const validAmount = Number.isInteger(amount) && amount >= 1 && amount <= k_feed_max;
  const total = validAmount ? amount * pets.length : 0;
  const trimmed = reason.trim();
  const allowed =
    writable &&
    pets.length > 0 &&
    pets.every((pet) => isAdopted(pet)) &&
    validAmount &&
    total <= available &&
    trimmed !== '' &&
    trimmed.length <= k_reason_max;
  return { total, available, allowed };
}

// The participants of an activity for a typed group: the whole class for an empty group.
export function participants(students: readonly PetStudent[], groupText: string): { students: PetStudent[]; error: string; group: string } {
  const result = normalizeGroup(groupText);
  if (!result.ok) return { students: [], error: result.error, group: '' };
  const chosen = result.group === '' ? [...students] : students.filter((student) => normalizeGroup(student.group ?? '').ok && (normalizeGroup(student.group ?? '') as { group: string }).group === result.group);
  return { students: chosen, error: '', group: result.group };
}

export function recordAmount(record: PetRecord): string {
  const total = Number(record.total) || 0;
  if (record.kind === 'goal') return `已发放 ${total}份`;
  if (record.kind === 'refund' || record.kind === 'admin_grant') return `+${total}份`;
  return `−${total}份`;
}

export function recordSplit(record: PetRecord): string {
  if (record.kind === 'goal' || record.kind === 'refund' || record.kind === 'admin_grant') return '';
  return ` · 免费 ${record.free ?? 0} · 长期 ${record.paid ?? 0}`;
}

export function contributorsText(activity: PetActivity): string {
  return (activity.contributions ?? [])
    .map((item) => `${item.name} ${item.amount}${item.refunded === true ? '（已结算）' : ''}`)
    .join(' · ');
}

export function isUnfinished(activity: PetActivity): boolean {
  return activity.state !== 'completed' && activity.state !== 'cancelled';
}

export function writableOf(enabled: boolean, online: boolean, state: PetState): boolean {
  return enabled && online && state.loaded;
}

// Utf-16 units, as every limit of the interface counts.
export function withinLimit(text: string, max: number): boolean {
  return text.length <= max;
}

// One key per distinct change: a retry of the same action and body sends the same key, any
// change of either draws a new one, and success forgets it.
export class OperationKey {
  #text: string | null = null;
  #key = '';
  readonly #uuid: () => string;

  constructor(uuid: () => string = () => crypto.randomUUID()) {
    this.#uuid = uuid;
  }

  keyFor(action: string, body: unknown): string {
    const text = JSON.stringify([action, body]);
    if (text !== this.#text) {
      this.#text = text;
      this.#key = this.#uuid();
    }
    return this.#key;
  }

  clear(): void {
    this.#text = null;
    this.#key = '';
  }
}
