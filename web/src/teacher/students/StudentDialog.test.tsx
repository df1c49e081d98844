// The edit dialog over a roster the service sent with fields this page cannot read: such a
// field is marked and, left empty, goes back as it came; a refusal about the student being
// edited shows beside its field, and one about another student names that student.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { readStudents, type Student } from '../../roster/rules';
import { rosterChangeRefusal, rosterPayload, type SentStudent } from '../../roster/saving';
import { StudentDialog } from './StudentDialog';

// The page's save: the edited student replaces its row, the change is checked as the store
// checks it, and what the store would send is kept.
function renderEdit(id: string, sentByService: readonly object[]) {
  const stored = readStudents(sentByService);
  const sent: SentStudent[][] = [];
  const onSave = vi.fn(async (student: Student) => {
    const result = stored.map((each) => (each.id === student.id ? student : each));
    const refusal = rosterChangeRefusal(stored, result);
    if (refusal != null) throw refusal;
    sent.push(rosterPayload(stored, result));
  });
  const onClose = vi.fn();
  render(<StudentDialog student={stored.find((each) => each.id === id)!} newId={() => 'new'} onSave={onSave} onClose={onClose} />);
  return { sent, onClose };
}

const k_name = /^学生姓名/;
const fieldOf = (label: string | RegExp) => screen.getByLabelText(label).closest('.field')!;
const save = () => act(async () => fireEvent.click(screen.getByRole('button', { name: '保存学生' })));
const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('editing over unreadable fields', () => {
  const k_object = { zh: '王芳' };
  it.each([
    { name: 'an unread name', id: 's1', label: k_name, note: '原姓名无法读取，留空则保留原内容。', other: ['班内编号（选填）', '09'], kept: { name: k_object, number: '09' } },
    { name: 'an unread number', id: 's2', label: '班内编号（选填）', note: '原班内编号无法读取，留空则保留原内容。', other: [k_name, '李雷'], kept: { name: '李雷', number: ['07'] } },
  ])('$name is marked and, left empty, sent back as it came', async ({ id, label, note, other, kept }) => {
    const { sent, onClose } = renderEdit(id, [
      { id: 's1', name: k_object, number: '01' },
      { id: 's2', name: '李雷', number: ['07'] },
    ]);
    expect(fieldOf(label).querySelector('.field-hint')?.textContent).toBe(note);
    type(other[0]!, other[1] as string);
    await save();
    expect(onClose).toHaveBeenCalled();
    expect(sent[0]?.find((student) => student.id === id)).toMatchObject(kept);
  });

  it('the note goes once the teacher fills the field in, and the typed value is sent', async () => {
    const { sent } = renderEdit('s2', [{ id: 's2', name: '李雷', number: ['07'] }]);
    type('班内编号（选填）', '07');
    expect(fieldOf('班内编号（选填）').querySelector('.field-hint')).toBeNull();
    await save();
    expect(sent[0]).toEqual([{ id: 's2', name: '李雷', number: '07', group: '', active: true }]);
  });

  it('a refusal about another student names it and stays off the fields of this one', async () => {
    const { sent } = renderEdit('s3', [
      { id: 's1', name: '', number: '01' },
      { id: 's3', name: '韩梅梅', number: '03' },
    ]);
    type('班内编号（选填）', '04');
    await save();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('名单第 1 位学生（01号）：学生姓名不能为空。');
    expect(alert.closest('.field')).toBeNull();
    expect(fieldOf(k_name).querySelector('.field-error')).toBeNull();
    expect(sent).toEqual([]);
  });

  it.each([
    { name: 'a number another student has', label: '班内编号（选填）', value: '03', error: '学号 03 重复，请核对后保存。' },
    { name: 'a blank name', label: k_name, value: ' ', error: '学生姓名不能为空。' },
  ])('$name shows beside the field at fault', async ({ label, value, error }) => {
    const { sent } = renderEdit('s1', [
      { id: 's1', name: '王芳', number: '01' },
      { id: 's3', name: '韩梅梅', number: '03' },
    ]);
    type(label, value);
    await save();
    expect(fieldOf(label).querySelector('.field-error')?.textContent).toBe(error);
    expect((screen.getByLabelText(label) as HTMLInputElement).getAttribute('aria-invalid')).toBe('true');
    expect(sent).toEqual([]);
  });
});
