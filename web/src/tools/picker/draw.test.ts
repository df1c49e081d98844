// The picker's rules with scripted random sources: the fair index with its rejection branch,
// draws, settings and new rounds, and the history's limits.
import { describe, expect, it } from 'vitest';
import {
  announcementText,
  applyPickerOperation,
  changeSettings,
  drawStudents,
  k_history_max_age_ms,
  k_msg_bad_range,
  k_msg_count_range,
  k_msg_draw_revision,
  k_msg_none_eligible,
  k_msg_patch_forbidden,
  k_msg_round_revision,
  k_msg_settings_format,
  k_msg_settings_revision,
  k_msg_unknown_operation,
  newRound,
  randomIndex,
  readPickerRecord,
  tooFewMessage,
  type DrawDeps,
  type PickerStudent,
  type RandomSource,
} from './draw';
import { defaultPickerRecord, type PickerRecord } from './record';

const now = Date.UTC(2026, 8, 1);

// Hands out the given 32-bit values in order and records how many were taken.
function scripted(values: number[]): RandomSource & { taken: number } {
  const source = Object.assign(
    (buffer: Uint32Array) => {
      if (source.taken >= values.length) throw new Error('script exhausted');
      buffer[0] = values[source.taken]!;
      source.taken += 1;
    },
    { taken: 0 },
  );
  return source;
}

// A small deterministic generator (xorshift32), so long runs are repeatable.
function seeded(seed: number): RandomSource {
  let state = seed >>> 0 || 1;
  return (buffer) => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    buffer[0] = state;
  };
}

function deps(random: RandomSource): DrawDeps {
  let n = 0;
  return { random, newId: () => `draw-${(n += 1)}` };
}

const roster = (size: number, extra: Partial<PickerStudent> = {}): PickerStudent[] =>
  Array.from({ length: size }, (_, i) => ({ id: `s${i + 1}`, name: `学生${i + 1}`, number: String(i + 1), active: true, ...extra }));

describe('random index', () => {
  it.each([
    // n = 3: m = 4294967295, so 0xFFFFFFFF is the one value drawn again.
    { n: 3, values: [0xffffffff, 7], index: 1, taken: 2 },
    // n = 2^31 + 1: m = n, so every value from n up is rejected.
    { n: 2 ** 31 + 1, values: [2 ** 31 + 1, 0xfffffffe, 2 ** 31], index: 2 ** 31, taken: 3 },
    { n: 1, values: [0xffffffff], index: 0, taken: 1 },
    { n: 2 ** 32, values: [0xffffffff], index: 0xffffffff, taken: 1 },
    { n: 10, values: [4_294_967_289, 4_294_967_290, 25], index: 9, taken: 1 },
  ])('n = $n takes $taken value(s)', ({ n, values, index, taken }) => {
    const source = scripted(values);
    expect(randomIndex(n, source)).toBe(index);
    expect(source.taken).toBe(taken);
  });

  it.each([0, -1, 1.5, 2 ** 32 + 1, Number.NaN, Number.POSITIVE_INFINITY])('refuses n = %s', (n) => {
    expect(() => randomIndex(n, scripted([0]))).toThrow(k_msg_bad_range);
  });

  it('uses the cryptographic source by default and stays in range', () => {
    for (let i = 0; i < 200; i += 1) {
      const index = randomIndex(7);
      expect(Number.isInteger(index) && index >= 0 && index < 7).toBe(true);
    }
  });
});

describe('draws', () => {
  it('draws a whole class of 30 one by one without repeats, then runs dry', () => {
    const d = deps(seeded(12345));
    let record = defaultPickerRecord();
    const seen: string[] = [];
    for (let i = 0; i < 30; i += 1) {
      record = drawStudents(record, record.revision, roster(30), now + i, d);
      seen.push(record.last!.students[0]!.id);
    }
    expect(new Set(seen).size).toBe(30);
    expect(record.used).toHaveLength(30);
    expect(() => drawStudents(record, record.revision, roster(30), now, d)).toThrow(k_msg_none_eligible);
  });

  it('never repeats a student within one draw, even when repeats are allowed', () => {
    // Index 0 every time: each pick must leave the list, or the same student would come twice.
    const record = { ...defaultPickerRecord(), count: 3, noRepeat: false };
    const next = drawStudents(record, 0, roster(3), now, deps(scripted([0, 0, 0])));
    expect(next.last!.students.map((s) => s.id)).toEqual(['s1', 's2', 's3']);
  });

  it('allows the same student again without noRepeat and still records every drawn id', () => {
    let record: PickerRecord = { ...defaultPickerRecord(), noRepeat: false };
    const d = deps(scripted([1, 1, 0]));
    record = drawStudents(record, 0, roster(2), now, d);
    record = drawStudents(record, 1, roster(2), now, d);
    expect(record.history.map((draw) => draw.students[0]!.id)).toEqual(['s2', 's2']);
    record = drawStudents(record, 2, roster(2), now, d);
    expect(record.used).toEqual(['s2', 's1']);
  });

  it.each([
    { name: 'count 3 with 2 eligible', record: { count: 3 }, size: 2, error: tooFewMessage(2) },
    { name: 'everyone excluded', record: { excluded: ['s1', 's2'] }, size: 2, error: k_msg_none_eligible },
    { name: 'everyone used', record: { used: ['s1', 's2'] }, size: 2, error: k_msg_none_eligible },
    { name: 'only students out of class', record: {}, size: 2, inactive: true, error: k_msg_none_eligible },
    { name: 'an outdated revision', record: { revision: 2 }, revision: 1, size: 2, error: k_msg_draw_revision },
  ])('refuses $name and draws nobody', ({ record, size, inactive, revision, error }) => {
    const from = { ...defaultPickerRecord(), ...record };
    const source = scripted([0, 0, 0]);
    expect(() => drawStudents(from, revision ?? from.revision, roster(size, inactive ? { active: false } : {}), now, deps(source))).toThrow(error);
    expect(source.taken).toBe(0);
  });

  it('keeps at most 30 draws, none older than 720 hours', () => {
    const old = (i: number, at: number) => ({ id: `old-${i}`, at, round: 1, students: [] });
    const history = [
      ...Array.from({ length: 10 }, (_, i) => old(i, now - 1000 * i)),
      old(98, now - k_history_max_age_ms - 1),
      old(99, Number.NaN),
      ...Array.from({ length: 30 }, (_, i) => old(100 + i, now - 2000 - i)),
    ];
    const record = { ...defaultPickerRecord(), noRepeat: false, history };
    const next = drawStudents(record, 0, roster(1), now, deps(scripted([0])));
    expect(next.history).toHaveLength(30);
    expect(next.history[0]).toBe(next.last);
    expect(next.history.map((draw) => draw.id)).not.toContain('old-98');
    expect(next.history.map((draw) => draw.id)).not.toContain('old-99');
    expect(next.last).toMatchObject({ id: 'draw-1', at: now, round: 1, students: [{ id: 's1', name: '学生1', number: '1' }] });
  });
});

describe('settings and rounds', () => {
  const base = { ...defaultPickerRecord(), revision: 5, round: 2, used: ['s1'], excluded: ['s2'] };

  it.each([
    { name: 'a patch with history', patch: { history: [] }, error: k_msg_patch_forbidden },
    { name: 'a patch with last', patch: { count: 2, last: null }, error: k_msg_patch_forbidden },
    { name: 'count 0', patch: { count: 0 }, error: k_msg_count_range },
    { name: 'count 11', patch: { count: 11 }, error: k_msg_count_range },
    { name: 'count as text', patch: { count: '2' }, error: k_msg_count_range },
    { name: 'noRepeat as text', patch: { noRepeat: 'no' }, error: k_msg_settings_format },
    { name: 'excluded with a number', patch: { excluded: ['s1', 3] }, error: k_msg_settings_format },
    { name: 'an outdated revision', patch: { count: 2 }, revision: 4, error: k_msg_settings_revision },
  ])('refuses $name', ({ patch, revision, error }) => {
    expect(() => changeSettings(base, revision ?? 5, patch)).toThrow(error);
  });

  it('merges a valid patch and removes duplicate exclusions', () => {
    expect(changeSettings(base, 5, { count: 4, voice: true, excluded: ['s3', 's3', 's4'] })).toEqual({
      ...base,
      revision: 6,
      count: 4,
      voice: true,
      excluded: ['s3', 's4'],
    });
  });

  it('starts a new round keeping count, sound and history', () => {
    const record = { ...base, count: 3, voice: true, history: [{ id: 'd', at: now, round: 2, students: [] }] };
    record.last = record.history[0]!;
    expect(newRound(record, 5)).toEqual({ ...record, revision: 6, round: 3, used: [], excluded: [], last: null });
    expect(() => newRound(record, 4)).toThrow(k_msg_round_revision);
  });

  it('reads a damaged stored record field by field and refuses unknown operations', () => {
    const read = readPickerRecord({ revision: 3, round: -1, count: 50, noRepeat: false, excluded: 'x', used: ['a', 'a'], history: [{ id: 1 }], last: 5 });
    expect(read).toEqual({ ...defaultPickerRecord(), revision: 3, noRepeat: false, used: ['a'] });
    expect(() => applyPickerOperation(read, 'shuffle', 3, undefined, [], now, deps(scripted([])))).toThrow(k_msg_unknown_operation);
  });

  it('announces each student with the number when there is one', () => {
    expect(announcementText([{ id: 'a', name: '张三', number: '7' }, { id: 'b', name: '李四', number: '' }])).toBe('请张三（7号）、李四同学参与本次课堂活动。');
  });
});
