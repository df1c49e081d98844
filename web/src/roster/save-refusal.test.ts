import { describe, expect, it } from 'vitest';
import { readStudents, type Student } from './rules';
import { mergeImport } from './merge';
import { rosterChangeRefusal, RosterRefusal } from './save-refusal';

// As the service sent them: 甲's name is an object, 乙's number a list, 丙's group a flag, and
// 丁's number and group are numbers, which read as their text.
const sent = [
  { id: 's1', name: { zh: '甲' }, number: '01', group: '1', active: true },
  { id: 's2', name: '乙', number: ['02'], group: '', active: true },
  { id: 's3', name: '丙', number: '03', group: true, active: false },
  { id: 's4', name: '丁', number: 4, group: 2, active: true },
];

describe('reading a stored roster', () => {
  it('marks what it cannot read and shows numbers as text', () => {
    expect(readStudents(sent)).toEqual([
      { id: 's1', name: '', number: '01', group: '1', active: true, unread: ['name'] },
      { id: 's2', name: '乙', number: '', group: '', active: true, unread: ['number'] },
      { id: 's3', name: '丙', number: '03', group: '', active: false, unread: ['group'] },
      { id: 's4', name: '丁', number: '4', group: '2', active: true },
    ]);
  });

  it('an absent or null field is empty, not unread', () => {
    expect(readStudents([{ id: 's1', name: '甲', number: null }])).toEqual([{ id: 's1', name: '甲', number: '', group: '', active: true }]);
  });
});

const edit = (id: string, fields: Partial<Student>) => (list: readonly Student[]) => list.map((s) => (s.id === id ? { ...s, ...fields } : s));

describe('a change over fields the page could not read', () => {
  const stored = readStudents(sent);
  it.each([
    {
      name: 'editing another student names the one without a readable name, beside nothing of the edited one',
      change: edit('s4', { group: '3' }),
      message: '名单第 1 位学生（01号）的姓名无法读取，请先编辑这位学生并重新填写。',
      at: ['s1', 'name'],
    },
    {
      name: 'naming that student still refuses to blank the number nobody touched',
      change: (list: readonly Student[]) => edit('s3', { group: '5' })(edit('s1', { name: '甲' })(list)),
      message: '乙的班内编号无法读取，请先编辑这位学生并重新填写。',
      at: ['s2', 'number'],
    },
    {
      name: 'deactivating a student keeps its unread group unsent',
      change: (list: readonly Student[]) => edit('s2', { number: '02' })(edit('s1', { name: '甲' })(edit('s3', { active: true })(list))),
      message: '丙（03号）的小组编号无法读取，请先编辑这位学生并重新填写。',
      at: ['s3', 'group'],
    },
    {
      name: 'a blank typed over an unread name is still refused',
      change: edit('s1', { name: '  ' }),
      message: '名单第 1 位学生（01号）的姓名无法读取，请先编辑这位学生并重新填写。',
      at: ['s1', 'name'],
    },
  ])('$name', ({ change, message, at }) => {
    const refusal = rosterChangeRefusal(stored, change(stored));
    expect(refusal).toBeInstanceOf(RosterRefusal);
    expect(refusal?.message).toBe(message);
    expect([refusal?.studentId, refusal?.field]).toEqual(at);
  });

  it('passes once every unread field was filled in, and drops the students left out', () => {
    const change = (list: readonly Student[]) =>
      edit('s3', { group: '5' })(edit('s2', { number: '02' })(edit('s1', { name: '甲' })(list))).filter((s) => s.id !== 's4');
    expect(rosterChangeRefusal(stored, change(stored))).toBeNull();
    expect(rosterChangeRefusal(stored, [])).toBeNull();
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
      change: (list: readonly Student[]) => edit('s2', { name: '张三' })(edit('s3', { number: '01' })(list)),
      message: '李雷（01号）：学号 01 重复，请核对后保存。',
      at: ['s3', 'number'],
      field: '学号 01 重复，请核对后保存。',
    },
    {
      name: 'a group too long',
      change: (list: readonly Student[]) => edit('s2', { name: '张三' })(edit('s1', { group: '9'.repeat(31) })(list)),
      message: '王芳（01号）：姓名或小组最多 30 字，学号最多 24 字。',
      at: ['s1', 'group'],
      field: '姓名或小组最多 30 字，学号最多 24 字。',
    },
  ])('$name', ({ change, message, at, field }) => {
    const refusal = rosterChangeRefusal(stored, change(stored));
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

describe('an import over a roster with unread fields', () => {
  const newId = (() => {
    let n = 0;
    return () => `new-${(n += 1)}`;
  })();
  it.each([
    ['add', '名单第 1 位学生（01号）的姓名无法读取，请先编辑这位学生并重新填写。'],
    ['replace', '乙的班内编号无法读取，请先编辑这位学生并重新填写。'],
  ] as const)('%s mode names the student at fault', (mode, error) => {
    const current = readStudents(sent.slice(0, 2));
    const imported = mode === 'add' ? [{ name: '戊' }] : [{ name: '甲', number: '01' }, { name: '乙' }];
    expect(mergeImport(current, imported, mode, newId)).toEqual({ ok: false, error });
  });
});
