import { describe, expect, it } from 'vitest';
import { readStudents, type Student } from './rules';
import { mergeImport } from './merge';
import { rosterChangeRefusal, rosterPayload, RosterRefusal } from './saving';

// As the service sent them: 甲's name is an object, 乙's number a list, 丙's group a flag, and
// 丁's number and group are numbers, which read as their text.
const k_object = { zh: '甲' };
const sent = [
  { id: 's1', name: k_object, number: '01', group: '1', active: true },
  { id: 's2', name: '乙', number: ['02'], group: '', active: true },
  { id: 's3', name: '丙', number: '03', group: true, active: false },
  { id: 's4', name: '丁', number: 4, group: 2, active: true },
];

describe('reading a stored roster', () => {
  it('keeps what it cannot read and shows numbers as text', () => {
    expect(readStudents(sent)).toEqual([
      { id: 's1', name: '', number: '01', group: '1', active: true, unread: { name: k_object } },
      { id: 's2', name: '乙', number: '', group: '', active: true, unread: { number: ['02'] } },
      { id: 's3', name: '丙', number: '03', group: '', active: false, unread: { group: true } },
      { id: 's4', name: '丁', number: '4', group: '2', active: true },
    ]);
  });

  it('an absent or null field is empty, not unread', () => {
    expect(readStudents([{ id: 's1', name: '甲', number: null }])).toEqual([{ id: 's1', name: '甲', number: '', group: '', active: true }]);
  });
});

const edit = (id: string, fields: Partial<Student>) => (list: readonly Student[]) => list.map((s) => (s.id === id ? { ...s, ...fields } : s));
const also = (...changes: ((list: readonly Student[]) => readonly Student[])[]) => (list: readonly Student[]) => changes.reduce((at, change) => change(at), list);

describe('a change over fields the page could not read', () => {
  const stored = readStudents(sent);
  const untouched = [
    { id: 's1', name: k_object, number: '01', group: '1', active: true },
    { id: 's2', name: '乙', number: ['02'], group: '', active: true },
    { id: 's3', name: '丙', number: '03', group: true, active: false },
    { id: 's4', name: '丁', number: '4', group: '2', active: true },
  ];
  const with_ = (id: string, fields: object) => untouched.map((s) => (s.id === id ? { ...s, ...fields } : s));
  it.each([
    { name: 'editing another student sends every unread field back as it came', change: edit('s4', { group: '3' }), sent: with_('s4', { group: '3' }) },
    {
      name: 'naming the student without a readable name leaves the number nobody touched as it came',
      change: edit('s1', { name: '甲' }),
      sent: with_('s1', { name: '甲' }),
    },
    { name: 'a blank typed over an unread name keeps what was sent', change: edit('s1', { name: '  ' }), sent: untouched },
    { name: 'reactivating a student keeps its unread group', change: edit('s3', { active: true }), sent: with_('s3', { active: true }) },
    { name: 'a filled-in field is sent as typed', change: also(edit('s2', { number: '02' }), edit('s3', { group: '5' })), sent: with_('s3', { group: '5' }).map((s) => (s.id === 's2' ? { ...s, number: '02' } : s)) },
    {
      name: 'a student left out is dropped, a new one goes without an id',
      change: (list: readonly Student[]) => [...list.filter((s) => s.id !== 's4'), { id: 'local', name: '戊', number: '', group: '', active: true }],
      sent: [...untouched.slice(0, 3), { name: '戊', number: '', group: '', active: true }],
    },
  ])('$name', ({ change, sent: expected }) => {
    const result = change(stored);
    expect(rosterChangeRefusal(stored, result)).toBeNull();
    expect(rosterPayload(stored, result)).toEqual(expected);
  });

  it('two unread names do not count as one name twice without a number', () => {
    const both = readStudents([
      { id: 'a', name: { x: 1 }, number: { y: 1 } },
      { id: 'b', name: { x: 2 } },
    ]);
    expect(rosterChangeRefusal(both, both)).toBeNull();
  });
});

describe('a rule one student breaks names that student', () => {
  const stored = readStudents([
    { id: 's1', name: '王芳', number: '01' },
    { id: 's2', name: '', number: '07' },
    { id: 's3', name: '李雷', number: '' },
  ]);
  it.each([
    { name: 'an empty name sent by the service', change: edit('s3', { group: '2' }), message: '名单第 2 位学生（07号）：学生姓名不能为空。', at: ['s2', 'name'], field: '学生姓名不能为空。' },
    {
      name: 'a repeated number',
      change: also(edit('s2', { name: '张三' }), edit('s3', { number: '01' })),
      message: '李雷（01号）：学号 01 重复，请核对后保存。',
      at: ['s3', 'number'],
      field: '学号 01 重复，请核对后保存。',
    },
    {
      name: 'a group too long',
      change: also(edit('s2', { name: '张三' }), edit('s1', { group: '9'.repeat(31) })),
      message: '王芳（01号）：姓名或小组最多 30 字，学号最多 24 字。',
      at: ['s1', 'group'],
      field: '姓名或小组最多 30 字，学号最多 24 字。',
    },
  ])('$name', ({ change, message, at, field }) => {
    const refusal = rosterChangeRefusal(stored, change(stored));
    expect(refusal).toBeInstanceOf(RosterRefusal);
    expect(refusal?.message).toBe(message);
    expect(refusal?.fieldMessage).toBe(field);
    expect([refusal?.studentId, refusal?.field]).toEqual(at);
  });

  it.each([
    { name: 'an earlier student taking a kept number is the one named', from: 's1', to: '07', who: '王芳（07号）', id: 's1' },
    { name: 'a later student taking a kept number is the one named', from: 's3', to: '01', who: '李雷（01号）', id: 's3' },
  ])('$name', ({ from, to, who, id }) => {
    const named = stored.map((student) => (student.id === 's2' ? { ...student, name: '张三' } : student));
    const refusal = rosterChangeRefusal(named, edit(from, { number: to })(named));
    expect([refusal?.message, refusal?.studentId]).toEqual([`${who}：学号 ${to} 重复，请核对后保存。`, id]);
  });

  it('a rule of the whole list names no student', () => {
    const refusal = rosterChangeRefusal([], readStudents([{ id: 'a', name: '王芳' }, { id: 'b', name: '王芳' }]));
    expect([refusal?.message, refusal?.studentId]).toEqual(['有多位“王芳”，请填写不同学号以便区分。', null]);
  });
});

describe('an import merged over a roster', () => {
  const newId = (() => {
    let n = 0;
    return () => `new-${(n += 1)}`;
  })();
  it('with unread fields, is not refused for them', () => {
    const current = readStudents(sent.slice(0, 2));
    expect(mergeImport(current, [{ name: '戊' }], 'add', newId).ok).toBe(true);
    expect(mergeImport(current, [{ name: '甲', number: '01' }, { name: '乙' }], 'replace', newId).ok).toBe(true);
  });

  it('names the current student at fault', () => {
    const current = readStudents([{ id: 's1', name: '王芳', number: '01' }, { id: 's2', name: ' ', number: '02' }]);
    expect(mergeImport(current, [{ name: '戊' }], 'add', newId)).toEqual({ ok: false, error: '名单第 2 位学生（02号）：学生姓名不能为空。' });
  });
});
