// The class's shared pet rules besides the levels: group numbers as teachers type them,
// activity phases and their labels, and the Beijing date of a time. Both the store and the tool
// page decide with these, so a typed group or a phase reads the same everywhere.

export const k_msg_group_invalid = '请输入整数小组编号，留空表示未分组。';

export type GroupResult = { readonly ok: true; readonly group: string } | { readonly ok: false; readonly error: string };

// NFKC turns full-width digits into ASCII ones; anything else than decimal digits (a sign, a
// point) is refused rather than rounded, so "1.5" never lands in group 1.
export function normalizeGroup(text: string): GroupResult {
  const value = String(text ?? '').normalize('NFKC').trim();
  if (value === '') return { ok: true, group: '' };
  if (!/^[0-9]+$/.test(value)) return { ok: false, error: k_msg_group_invalid };
  const number = Number(value);
  if (!Number.isSafeInteger(number)) return { ok: false, error: k_msg_group_invalid };
  return { ok: true, group: String(number) };
}

export type ActivityPhase = 'funding' | 'ready' | 'active' | 'pending' | 'completed' | 'cancelled';

export interface PhaseInput {
  readonly state?: string | null;
  readonly funded?: number | null;
  readonly required?: number | null;
  readonly startAt?: number | string | null;
  readonly endAt?: number | string | null;
}

export const k_phase_labels: Readonly<Record<ActivityPhase, string>> = {
  funding: '筹备中',
  ready: '待开始',
  active: '进行中',
  pending: '待确认',
  completed: '已完成',
  cancelled: '已取消',
};

// A service time given as milliseconds or as a date-time text; NaN when unreadable.
export function timeOf(value: number | string | null | undefined): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value !== '') return Date.parse(value);
  return Number.NaN;
}

// Funding comes first: an activity not fully funded stays "funding" even after its end time.
export function activityPhase(activity: PhaseInput, now: number): ActivityPhase {
  if (activity.state === 'completed' || activity.state === 'cancelled') return activity.state;
  if ((activity.funded ?? 0) < (activity.required ?? 0)) return 'funding';
  if (now < timeOf(activity.startAt)) return 'ready';
  if (now < timeOf(activity.endAt)) return 'active';
  return 'pending';
}

export function phaseLabel(phase: ActivityPhase): string {
  return k_phase_labels[phase];
}
