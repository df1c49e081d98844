import { describe, expect, it } from 'vitest';
import type { PersonalDocument } from '../framework/operations';
import { notesRules } from './memos-plans';
import { refusal } from './test-fixtures';

const k_now = 1_790_000_000_000;
const k_classes = [{ id: 'c1', name: '初一(1)班' }];

function counter() {
  let n = 0;
  return () => `id-${++n}`;
}

describe('memos', () => {
  const rules = notesRules('memo', counter());
  const memo = { title: ' 准备练习 ', content: '', dueDate: '', done: false };
  const empty: PersonalDocument = { revision: 0, items: [] };
  const apply = (doc: PersonalDocument, operation: string, payload: unknown) => rules.apply(doc, operation, payload, [], k_now);

  it('adds first, edits in place keeping id and createdAt, deletes', () => {
    const one = apply(empty, 'save', memo);
    const two = apply(one, 'save', { ...memo, title: '第二条', dueDate: '2026-09-30' });
    expect(two.items).toMatchObject([{ title: '第二条', dueDate: '2026-09-30' }, { title: '准备练习', dueDate: '', createdAt: k_now }]);
    const firstId = (one.items[0] as { id: string }).id;
    const edited = rules.apply(two, 'save', { ...memo, id: firstId, done: true }, [], k_now + 5);
    expect(edited.items[1]).toMatchObject({ id: firstId, createdAt: k_now, updatedAt: k_now + 5, done: true });
    expect(apply(edited, 'delete', { id: firstId }).items).toHaveLength(1);
  });

  const fiveHundred: PersonalDocument = { revision: 9, items: Array.from({ length: 500 }, (_, i) => ({ id: `m${i}`, createdAt: 1, updatedAt: 1, ...memo })) };
  it.each<[string, PersonalDocument, string, unknown, string]>([
    ['a due date of 30 February', empty, 'save', { ...memo, dueDate: '2026-02-30' }, '请选择有效的待办日期。'],
    ['an 81-character title', empty, 'save', { ...memo, title: '题'.repeat(81) }, '事项标题不能超过 80 字。'],
    ['a blank title', empty, 'save', { ...memo, title: '   ' }, '事项标题不能为空。'],
    ['a done that is not boolean, before the title', empty, 'save', { ...memo, title: '', done: 'yes' }, '完成状态不正确。'],
    ['a note that is not text', empty, 'save', { ...memo, content: 5 }, '备注格式不正确。'],
    ['the 501st memo', fiveHundred, 'save', memo, '本工具最多保存 500 条资料，请先整理旧资料。'],
    ['editing a deleted memo', empty, 'save', { ...memo, id: 'gone' }, '这条资料已被删除，请重新添加。'],
    ['deleting a deleted memo', empty, 'delete', { id: 'gone' }, '这条资料已被删除。'],
    ['an unknown operation', empty, 'archive', {}, '不支持的资料操作。'],
  ])('refuses %s', (_name, doc, operation, payload, message) => {
    expect(refusal(() => apply(doc, operation, payload))).toBe(message);
  });

  it('edits one of 500 memos', () => {
    expect(apply(fiveHundred, 'save', { ...memo, id: 'm7', title: '改' }).items[7]).toMatchObject({ id: 'm7', title: '改' });
  });
});

describe('plans', () => {
  const rules = notesRules('plan', counter());
  const plan = { classId: 'c1', subject: '数学', title: '集合', objective: '理解集合', content: '', startDate: '2026-09-01', endDate: '2026-09-30', status: 'draft' };
  const left = { id: 'p1', createdAt: 1, updatedAt: 1, ...plan, classId: 'old', className: '初二(3)班' };
  const withLeft: PersonalDocument = { revision: 1, items: [left] };
  const apply = (doc: PersonalDocument, payload: unknown) => rules.apply(doc, 'save', payload, k_classes, k_now);

  it('takes the joined class\'s current name', () => {
    expect(apply({ revision: 0, items: [] }, plan).items[0]).toMatchObject({ className: '初一(1)班', status: 'draft' });
  });

  it('keeps a class the teacher has left when an existing plan is edited', () => {
    const saved = apply(withLeft, { ...plan, id: 'p1', classId: 'old', status: 'active' });
    expect(saved.items[0]).toMatchObject({ id: 'p1', classId: 'old', className: '初二(3)班', status: 'active' });
  });

  it.each<[string, PersonalDocument, object, string]>([
    ['a new plan without a class', { revision: 0, items: [] }, { ...plan, classId: '' }, '请先加入班级，再添加教学安排。'],
    ['a new plan for a class not joined', { revision: 0, items: [] }, { ...plan, classId: 'old' }, '请选择已加入的任教班级。'],
    ['moving a plan to another class not joined', withLeft, { ...plan, id: 'p1', classId: 'other' }, '请选择已加入的任教班级。'],
    ['an end before the start, after class, subject and status', withLeft, { ...plan, endDate: '2026-08-01' }, '结束日期不能早于开始日期。'],
    ['a blank subject before a bad end', withLeft, { ...plan, subject: ' ', endDate: '2026-08-01' }, '学科不能为空。'],
    ['a bad status before a bad end', withLeft, { ...plan, status: 'paused', endDate: '2026-08-01' }, '计划状态不正确。'],
    ['a missing start date', withLeft, { ...plan, startDate: '' }, '请选择有效的开始日期。'],
    ['an invalid end date', withLeft, { ...plan, endDate: '2026-13-01' }, '请选择有效的结束日期。'],
    ['an end before start before a blank title', withLeft, { ...plan, title: '', endDate: '2026-08-01' }, '结束日期不能早于开始日期。'],
    ['a blank objective', withLeft, { ...plan, objective: '' }, '教学目标不能为空。'],
    ['a long arrangement', withLeft, { ...plan, content: 'x'.repeat(5001) }, '教学安排不能超过 5000 字。'],
  ])('refuses %s', (_name, doc, payload, message) => {
    expect(refusal(() => apply(doc, payload))).toBe(message);
  });
});
