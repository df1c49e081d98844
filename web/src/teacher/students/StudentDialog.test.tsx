// The edit dialog over a roster the service sent with fields this page cannot read: a refusal
// about the student being edited shows beside its field, one about another student names that
// student, and an unread field is marked until the teacher fills it in.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { readStudents, type Student } from '../../roster/rules';
import { rosterChangeRefusal } from '../../roster/save-refusal';
import { StudentDialog } from './StudentDialog';

const both = readStudents([
  { id: 's1', name: { zh: '王芳' }, number: '01', group: '', active: true },
  { id: 's2', name: '李雷', number: ['07'], group: '', active: true },
  { id: 's3', name: '韩梅梅', number: '03', group: '', active: true },
]);
// The same roster with only one of the two fields unread.
const only = (id: string) => both.map((student) => (student.id === id || student.unread == null ? student : { ...student, ...(id === 's1' ? { number: '07' } : { name: '王芳' }), unread: [] }));

// The page's save: the edited student replaces its row, and the change is checked as the
// store checks it before anything is sent.
function renderEdit(id: string, stored = both) {
  const sent: Student[][] = [];
  const onSave = vi.fn(async (student: Student) => {
    const result = stored.map((each) => (each.id === student.id ? student : each));
    const refusal = rosterChangeRefusal(stored, result);
    if (refusal != null) throw refusal;
    sent.push(result);
  });
  const onClose = vi.fn();
  render(<StudentDialog student={stored.find((each) => each.id === id)!} newId={() => 'new'} onSave={onSave} onClose={onClose} />);
  return { sent, onClose };
}

const fieldOf = (label: string | RegExp) => screen.getByLabelText(label).closest('.field')!;
const save = () => act(async () => fireEvent.click(screen.getByRole('button', { name: '保存学生' })));

describe('editing over unreadable fields', () => {
  it('a refusal about another student names it and stays off the fields of this one', async () => {
    const { sent } = renderEdit('s3');
    fireEvent.change(screen.getByLabelText('班内编号（选填）'), { target: { value: '04' } });
    await save();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('名单第 1 位学生（01号）的姓名无法读取，请先编辑这位学生并重新填写。');
    expect(alert.closest('.field')).toBeNull();
    expect(fieldOf(/^学生姓名/).querySelector('.field-error')).toBeNull();
    expect(sent).toEqual([]);
  });

  it.each([
    { name: 'an unread name', id: 's1', label: /^学生姓名/, note: '原姓名无法读取，请重新填写。', fill: '王芳' },
    { name: 'an unread number', id: 's2', label: '班内编号（选填）', note: '原班内编号无法读取，请重新填写。', fill: '07' },
  ])('$name is marked, refused beside its field while empty, and saved once filled', async ({ id, label, note, fill }) => {
    const { sent, onClose } = renderEdit(id, only(id));
    expect(fieldOf(label).querySelector('.field-hint')?.textContent).toBe(note);
    await save();
    expect(fieldOf(label).querySelector('.field-error')?.textContent).toBe(note);
    expect((screen.getByLabelText(label) as HTMLInputElement).getAttribute('aria-invalid')).toBe('true');
    expect(sent).toEqual([]);
    fireEvent.change(screen.getByLabelText(label), { target: { value: fill } });
    expect(fieldOf(label).querySelector('.field-hint')).toBeNull();
    await save();
    expect(sent).toHaveLength(1);
    expect(sent[0]?.find((student) => student.id === id)).toMatchObject(id === 's1' ? { name: '王芳', number: '01' } : { name: '李雷', number: '07' });
    expect(onClose).toHaveBeenCalled();
  });

  it('a rule this student breaks shows beside the field at fault', async () => {
    renderEdit('s1', only('s1'));
    fireEvent.change(screen.getByLabelText(/^学生姓名/), { target: { value: '王芳' } });
    fireEvent.change(screen.getByLabelText('班内编号（选填）'), { target: { value: '03' } });
    await save();
    expect(fieldOf('班内编号（选填）').querySelector('.field-error')?.textContent).toBe('学号 03 重复，请核对后保存。');
  });
});
