import { describe, expect, it } from 'vitest';
import { buildStudents, describeColumns, detectColumns, k_msg_header_only, k_msg_name_column, k_msg_no_rows, k_msg_number_column, k_msg_too_many_columns } from './columns';
import { k_msg_quote_unclosed, k_msg_text_empty, k_msg_text_too_long, k_msg_too_many_rows, k_text_limit, parseDelimited, type Rows } from './delimited';
import { mergeImport } from './merge';
import { readRosterBytes } from './roster-read';
import {
  ambiguousNameMessage,
  duplicateNumberMessage,
  importLabel,
  k_msg_field_too_long,
  k_msg_name_empty,
  k_msg_roster_too_long,
  readStudents,
  rosterError,
  studentLabel,
  type Outcome,
  type Student,
  type StudentDraft,
} from './rules';
import { readRosterFile } from './workbook';

function unwrap<T>(outcome: Outcome<T>): T {
  if (!outcome.ok) throw new Error(outcome.error);
  return outcome.value;
}

const many = (count: number, prefix = '学生'): StudentDraft[] =>
  Array.from({ length: count }, (_, index) => ({ name: `${prefix}${index}`, number: '' }));

describe('roster rules', () => {
  it.each<[string, StudentDraft[], string]>([
    ['two 王芳 of which one has no number', [{ name: '王芳', number: '01' }, { name: '王芳' }], ambiguousNameMessage('王芳')],
    ['two 王芳 with 01 and 02', [{ name: '王芳', number: '01' }, { name: '王芳', number: '02' }], ''],
    ['a repeated number', [{ name: '甲', number: '07' }, { name: '乙', number: '07' }], duplicateNumberMessage('07')],
    ['a blank name', [{ name: '  ' }], k_msg_name_empty],
    ['a 31-unit name', [{ name: 'x'.repeat(31) }], k_msg_field_too_long],
    ['a 30-unit name', [{ name: 'x'.repeat(30) }], ''],
    // 15 characters outside the basic plane are 30 UTF-16 units; 16 are 32.
    ['16 astral characters', [{ name: '𠀀'.repeat(16) }], k_msg_field_too_long],
    ['15 astral characters', [{ name: '𠀀'.repeat(15) }], ''],
    ['a 25-unit number', [{ name: '甲', number: '1'.repeat(25) }], k_msg_field_too_long],
    ['a 31-unit group', [{ name: '甲', group: '1'.repeat(31) }], k_msg_field_too_long],
    ['1,000 students', many(1000), ''],
    ['1,001 students', many(1001), k_msg_roster_too_long],
    // The count is checked first, the students in order after.
    ['1,001 students, the first unnamed', [{ name: '' }, ...many(1000)], k_msg_roster_too_long],
    ['an empty name before a duplicate', [{ name: '甲', number: '1' }, { name: '' }, { name: '乙', number: '1' }], k_msg_name_empty],
  ])('%s', (_name, students, expected) => {
    expect(rosterError(students)).toBe(expected);
  });

  it('labels a student with the number in brackets, or by name alone', () => {
    expect(studentLabel({ name: '王芳', number: '01' })).toBe('王芳（01号）');
    expect(studentLabel({ name: '王芳', number: '' })).toBe('王芳');
    expect(importLabel('add', 3)).toBe('导入新增名单：3 人');
    expect(importLabel('replace', 3)).toBe('替换名单：3 人');
  });

  it('reads stored students, numbers and groups as text and active unless false', () => {
    expect(readStudents([{ id: 's1', name: '甲', number: 7, group: 2, active: false }, null, { id: 's2', name: '乙' }])).toEqual([
      { id: 's1', name: '甲', number: '7', group: '2', active: false },
      { id: 's2', name: '乙', number: '', group: '', active: true },
    ]);
  });
});

describe('delimited text', () => {
  it.each<[string, string, Rows | string]>([
    ['tab-separated with a header', '姓名\t手机\n王芳\t138', [['姓名', '手机'], ['王芳', '138']]],
    ['quotes anywhere toggle and are dropped', 'ab"c"d', [['abcd']]],
    ['two quotes inside a quoted stretch are one', '"a""b",c', [['a"b', 'c']]],
    ['a comma inside quotes is kept', '"王,芳",01', [['王,芳', '01']]],
    ['a line break inside quotes is kept', '"王\n芳",01', [['王\n芳', '01']]],
    ['CRLF ends a row once', '甲,1\r\n乙,2\r丙,3', [['甲', '1'], ['乙', '2'], ['丙', '3']]],
    ['a tab anywhere makes tabs the delimiter', '甲,1\t2', [['甲,1', '2']]],
    ['byte-order mark, blank rows and padding dropped', '\uFEFF 甲 , 1 \n , \n\n乙,2\n', [['甲', '1'], ['乙', '2']]],
    ['empty after trimming', ' \n\t ', k_msg_text_empty],
    ['an unclosed quote', '甲,"1\n乙,2', k_msg_quote_unclosed],
  ])('%s', (_name, text, expected) => {
    const parsed = parseDelimited(text);
    if (typeof expected === 'string') expect(parsed).toEqual({ ok: false, error: expected });
    else expect(parsed).toEqual({ ok: true, value: expected });
  });

  it('allows 1,001 rows, refuses 1,002, and checks an unclosed quote before the count', () => {
    const lines = (count: number) => Array.from({ length: count }, (_, index) => `学生${index}`).join('\n');
    expect(parseDelimited(lines(1001)).ok).toBe(true);
    expect(parseDelimited(lines(1002))).toEqual({ ok: false, error: k_msg_too_many_rows });
    expect(parseDelimited(`${lines(1002)}\n"`)).toEqual({ ok: false, error: k_msg_quote_unclosed });
  });

  it('counts the text limit in characters', () => {
    // 5,242,880 characters of which many are 3 UTF-8 bytes each still pass the length check.
    const atLimit = `姓名\n${'王'.repeat(5_242_880 - 3)}`;
    expect(parseDelimited(atLimit)).toEqual({ ok: true, value: [['姓名'], ['王'.repeat(5_242_880 - 3)]] });
    expect(parseDelimited(`${atLimit}x`)).toEqual({ ok: false, error: k_msg_text_too_long });
  });
});

// What a piece of work reads through the string, regular expression and array methods it may
// use: a measure of its cost that does not depend on the machine. Past `budget` characters the
// work is stopped, so that a runaway stops at once instead of hanging the run.
class WorkBudgetSpent extends Error {}

function charactersRead<T>(budget: number, work: () => T): { value: T; read: number } {
  let read = 0;
  const count = (amount: number) => {
    read += amount;
    if (read > budget) throw new WorkBudgetSpent('work budget spent');
  };
  type Method = (this: unknown, ...args: unknown[]) => unknown;
  const restore: (() => void)[] = [];
  const meter = (owner: object, names: readonly string[], cost: (self: never, args: unknown[], result: never, before: number) => number) => {
    for (const name of names) {
      const descriptor = Object.getOwnPropertyDescriptor(owner, name)!;
      const original = descriptor.value as Method;
      Object.defineProperty(owner, name, {
        ...descriptor,
        value(this: unknown, ...args: unknown[]) {
          // A global or sticky expression searches on from where it stopped.
          const before = this instanceof RegExp && (this.global || this.sticky) ? this.lastIndex : 0;
          const result = original.apply(this, args);
          count(cost(this as never, args, result as never, before));
          return result;
        },
      });
      restore.push(() => Object.defineProperty(owner, name, descriptor));
    }
  };
  const from = (args: unknown[]) => Math.max(0, Number(args[1] ?? 0) || 0);
  meter(String.prototype, ['charCodeAt', 'codePointAt', 'charAt', 'at'], () => 1);
  meter(String.prototype, ['slice', 'substring', 'substr'], (_self, _args, result: string) => result.length);
  meter(String.prototype, ['trim', 'trimStart', 'trimEnd', 'split', 'replace', 'replaceAll', 'match', 'matchAll', 'search'], (self: string) => self.length);
  meter(String.prototype, ['indexOf', 'includes'], (self: string, args) => self.length - from(args));
  meter(RegExp.prototype, ['exec'], (_self, args, result: RegExpExecArray | null, before) =>
    (result == null ? String(args[0]).length : result.index + result[0].length) - before,
  );
  meter(Array.prototype, ['join'], (_self, _args, result: string) => result.length);
  try {
    return { value: work(), read };
  } finally {
    for (const undo of restore.reverse()) undo();
  }
}

// `unit` repeated between `head` and `tail` to come within one unit of the paste limit.
function atPasteLimit(head: string, unit: string, tail: string): { text: string; times: number } {
  const times = Math.floor((k_text_limit - head.length - tail.length) / unit.length);
  return { text: head + unit.repeat(times) + tail, times };
}

// An outcome short enough to show when it differs: long cells by their ends and length.
function shown(outcome: Outcome<Rows>): unknown {
  if (!outcome.ok) return outcome.error;
  return outcome.value.map((row) => row.map((cell) => (cell.length > 40 ? `${cell.slice(0, 10)}…${cell.slice(-10)} (${cell.length})` : cell)));
}

const k_blank_row: readonly string[] = Array.from({ length: 51 }, () => '');
// The costliest pasted texts within the limit: rows of blank cells (the delimiter itself is
// blank), blank cells in quotes, blank lines, and a cell made of quoted quotation marks. All
// ASCII, so that each also fits a .csv file of 5 MiB.
const k_worst_pastes: [string, { text: string; times: number }, (times: number) => Rows][] = [
  ['blank cells between tabs', atPasteLimit('name\tno\n', ' \t', 'x'), () => [['name', 'no'], k_blank_row]],
  ['tabs alone', atPasteLimit('name\tno\n', '\t', 'x'), () => [['name', 'no'], k_blank_row]],
  ['blank cells between commas', atPasteLimit('name,no\n', ' ,', 'x'), () => [['name', 'no'], k_blank_row]],
  ['quoted blank cells', atPasteLimit('name\tno\n', '" "\t', 'x'), () => [['name', 'no'], k_blank_row]],
  ['blank lines of blank cells', atPasteLimit('name\tno\n', ' \t \r\n', 'x'), () => [['name', 'no'], ['x']]],
  ['quoted quotation marks', atPasteLimit('name\n"', '""', '"'), (times) => [['name'], ['"'.repeat(times)]]],
];

describe('delimited text at the paste limit', () => {
  it.each(k_worst_pastes)('reads %s once, front to back', (_name, { text, times }, expected) => {
    expect(text.length).toBeGreaterThan(k_text_limit - 5);
    // A few readings of each character at most: one in the scan, the rest in the cells kept.
    const { value, read } = charactersRead(8 * text.length, () => parseDelimited(text));
    expect(shown(value)).toEqual(shown({ ok: true, value: expected(times) }));
    expect(value).toEqual({ ok: true, value: expected(times) });
    expect(read).toBeGreaterThanOrEqual(text.length);
  }, 60_000);

  it.each<[string, string]>([
    ...k_worst_pastes.map(([name, { text }]): [string, string] => [name, text]),
    ['quotes, blank rows and a byte-order mark', '\uFEFF姓名,"学""号"\r\n ,\n"王,芳", 01 \n'],
    ['an unclosed quote', '姓名\n"王'],
    ['nothing but blanks', ' \t \n'],
  ])('reads %s the same from a .csv file', async (_name, text) => {
    const bytes = new TextEncoder().encode(text);
    const file = { name: '名单.CSV', size: bytes.byteLength, arrayBuffer: async () => bytes.slice().buffer };
    // Pasted first, under the same bound: a parse gone quadratic stops here instead of hanging.
    const pasted = charactersRead(8 * text.length, () => parseDelimited(text)).value;
    const read = await readRosterFile(file, readRosterBytes);
    expect(shown(read)).toEqual(shown(pasted));
    expect(read).toEqual(pasted);
  }, 60_000);

  it('judges a row blank by the same white space that trimming removes', () => {
    // Every UTF-16 unit alone in the second cell of a row, and beyond the cells a row keeps.
    const mismatched: string[] = [];
    for (let code = 0; code <= 0xffff; code += 1) {
      const unit = String.fromCharCode(code);
      if (unit === '"' || unit === '\t' || unit === '\n' || unit === '\r') continue;
      const kept = unit.trim() !== '';
      const near = parseDelimited(`甲\n\t${unit}\n乙`);
      const far = parseDelimited(`甲\n${'\t'.repeat(60)}${unit}\n乙`);
      const rows = (outcome: Outcome<Rows>) => (outcome.ok ? outcome.value.length : -1);
      if (rows(near) !== (kept ? 3 : 2) || rows(far) !== (kept ? 3 : 2)) mismatched.push(code.toString(16));
    }
    expect(mismatched).toEqual([]);
  });
});

describe('header and columns', () => {
  it.each<[string, Rows, { hasHeader: boolean; nameColumn: number; labels: string[]; excluded: boolean[] }]>([
    ['姓名 and 手机', [['姓名', '手机'], ['王芳', '138']], { hasHeader: true, nameColumn: 0, labels: ['第 1 列（姓名）', '第 2 列（手机）'], excluded: [false, true] }],
    ['a number header only', [['序号', '学号'], ['1', '01']], { hasHeader: true, nameColumn: -1, labels: ['第 1 列（序号）', '第 2 列（学号）'], excluded: [false, false] }],
    ['letters in any case', [['No', 'Student_Name'], ['1', 'Li']], { hasHeader: true, nameColumn: 1, labels: ['第 1 列（No）', '第 2 列（Student_Name）'], excluded: [false, false] }],
    ['one column, no header', [['王芳'], ['李雷']], { hasHeader: false, nameColumn: 0, labels: ['第 1 列'], excluded: [false] }],
    ['two columns, no header', [['王芳', '01'], ['李雷', '02']], { hasHeader: false, nameColumn: -1, labels: ['第 1 列', '第 2 列'], excluded: [false, false] }],
    ['a long header cut to 30', [['姓名', `备注${'x'.repeat(40)}`]], { hasHeader: true, nameColumn: 0, labels: ['第 1 列（姓名）', `第 2 列（备注${'x'.repeat(28)}）`], excluded: [false, false] }],
  ])('%s', (_name, rows, expected) => {
    const detected = detectColumns(rows);
    if (!detected.ok) throw new Error(detected.error);
    expect(detected.value.settings).toEqual({ hasHeader: expected.hasHeader, nameColumn: expected.nameColumn, numberColumn: -1 });
    expect(detected.value.columns.map((column) => column.label)).toEqual(expected.labels);
    expect(detected.value.columns.map((column) => column.excluded)).toEqual(expected.excluded);
  });

  it('refuses no rows and more than 50 columns', () => {
    expect(detectColumns([])).toEqual({ ok: false, error: k_msg_no_rows });
    expect(detectColumns([Array.from({ length: 50 }, () => 'x')]).ok).toBe(true);
    expect(detectColumns([['x'], Array.from({ length: 51 }, () => 'x')])).toEqual({ ok: false, error: k_msg_too_many_columns });
  });

  const rows: Rows = [['姓名', '学号', '手机'], ['王芳', '01', '138'], ['', '', ''], ['李雷', ' 02 ', '139']];
  const columns = unwrap(describeColumns(rows, true));

  it.each<[string, { nameColumn: number; numberColumn: number; hasHeader?: boolean }, StudentDraft[] | string]>([
    ['names and chosen numbers', { nameColumn: 0, numberColumn: 1 }, [{ name: '王芳', number: '01' }, { name: '李雷', number: '02' }]],
    ['numbers not imported', { nameColumn: 0, numberColumn: -1 }, [{ name: '王芳', number: '' }, { name: '李雷', number: '' }]],
    ['no name column', { nameColumn: -1, numberColumn: -1 }, k_msg_name_column],
    ['a sensitive name column', { nameColumn: 2, numberColumn: -1 }, k_msg_name_column],
    ['a column beyond the widest row', { nameColumn: 3, numberColumn: -1 }, k_msg_name_column],
    ['a fractional column', { nameColumn: 0.5, numberColumn: -1 }, k_msg_name_column],
    ['a sensitive number column', { nameColumn: 0, numberColumn: 2 }, k_msg_number_column],
    ['the name column as numbers', { nameColumn: 0, numberColumn: 0 }, k_msg_number_column],
  ])('builds students: %s', (_name, choice, expected) => {
    const built = buildStudents(rows, { hasHeader: true, ...choice }, columns);
    expect(built).toEqual(typeof expected === 'string' ? { ok: false, error: expected } : { ok: true, value: expected });
  });

  it('refuses a header without data, and checks the rules over the rows', () => {
    const [first] = rows;
    expect(buildStudents([first!], { hasHeader: true, nameColumn: 0, numberColumn: -1 }, columns)).toEqual({ ok: false, error: k_msg_header_only });
    const twins: Rows = [['姓名'], ['王芳'], ['王芳']];
    expect(buildStudents(twins, { hasHeader: true, nameColumn: 0, numberColumn: -1 }, unwrap(describeColumns(twins, true)))).toEqual({
      ok: false,
      error: ambiguousNameMessage('王芳'),
    });
  });

  it('a sheet of 1,001 rows with a header gives 1,000 students', () => {
    const sheet: Rows = [['姓名'], ...Array.from({ length: 1000 }, (_, index) => [`学生${index}`])];
    const detected = detectColumns(sheet);
    if (!detected.ok) throw new Error(detected.error);
    const built = buildStudents(sheet, detected.value.settings, detected.value.columns);
    expect(built.ok && built.value.length).toBe(1000);
  });
});

describe('merging an import', () => {
  const current: Student[] = [
    { id: 's1', name: '王芳', number: '07', group: '3', active: false },
    { id: 's2', name: '李雷', number: '', group: '1', active: true },
    { id: 's3', name: '韩梅梅', number: '', group: '', active: true },
  ];
  let counter = 0;
  const newId = () => `new-${(counter += 1)}`;

  it('replace keeps id and group of the match by number, else by name among the unnumbered, and re-activates', () => {
    counter = 0;
    const merged = mergeImport(current, [{ name: '王芳芳', number: '07' }, { name: '李雷', number: '' }, { name: '张三', number: '' }], 'replace', newId);
    expect(merged).toEqual({
      ok: true,
      value: [
        { id: 's1', name: '王芳芳', number: '07', group: '3', active: true },
        { id: 's2', name: '李雷', number: '', group: '1', active: true },
        { id: 'new-1', name: '张三', number: '', group: '', active: true },
      ],
    });
  });

  it('replace matches each current student once and does not match a numbered one by name', () => {
    counter = 0;
    const merged = mergeImport(current, [{ name: '王芳', number: '' }, { name: '李雷', number: '01' }], 'replace', newId);
    expect(merged.ok && merged.value.map((student) => student.id)).toEqual(['new-1', 'new-2']);
  });

  it('add appends with new ids and checks the whole result', () => {
    counter = 0;
    const merged = mergeImport(current, [{ name: '张三' }], 'add', newId);
    expect(merged.ok && merged.value.map((student) => student.id)).toEqual(['s1', 's2', 's3', 'new-1']);
    expect(mergeImport(current, [{ name: '李雷' }], 'add', newId)).toEqual({ ok: false, error: ambiguousNameMessage('李雷') });
  });

  it('adding 600 to a roster of 500 is refused', () => {
    const roster: Student[] = many(500, '在班').map((student, index) => ({ id: `s${index}`, name: student.name, number: '', group: '', active: true }));
    expect(mergeImport(roster, many(600, '新'), 'add', newId)).toEqual({ ok: false, error: k_msg_roster_too_long });
  });
});
