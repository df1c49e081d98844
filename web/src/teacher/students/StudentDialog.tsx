// Adding a student or editing one. The group number follows the group rule unless it is left
// as it was; the save runs the page's save operation, whose error stays here.
import { useState, type FormEvent } from 'react';
import { k_name_max, k_number_max, type Student } from '../../roster/rules';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { shownFailure } from '../../ui/redact';
import { groupOf } from './students-view';

export const k_group_input_max = 16;

export interface StudentDialogProps {
  // Null: a new student.
  readonly student: Student | null;
  readonly newId: () => string;
  readonly onSave: (student: Student) => Promise<void>;
  readonly onClose: () => void;
}

export function StudentDialog({ student, newId, onSave, onClose }: StudentDialogProps) {
  const [name, setName] = useState(student?.name ?? '');
  const [number, setNumber] = useState(student?.number ?? '');
  const [group, setGroup] = useState(student?.group ?? '');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const grouped = groupOf(group, student?.group ?? null);
    if ('error' in grouped) {
      setError(grouped.error);
      return;
    }
    setBusy(true);
    setError('');
    try {
      await onSave({
        id: student?.id ?? newId(),
        name: name.trim(),
        number: number.trim(),
        group: grouped.group,
        active: student?.active ?? true,
      });
      onClose();
    } catch (failure) {
      setError(shownFailure(failure));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={student == null ? '添加学生' : '编辑学生信息'}
      subtitle="保存后，本班所有教师共用这份信息"
      onClose={busy ? undefined : onClose}
      footer={
        <>
          <Button disabled={busy} onClick={onClose}>
            取消
          </Button>
          <Button variant="primary" type="submit" form="student-form" loading={busy}>
            保存学生
          </Button>
        </>
      }
    >
      <form id="student-form" className="form-stack" onSubmit={(event) => void submit(event)} noValidate>
        <Field label="学生姓名" required>
          <input value={name} maxLength={k_name_max} placeholder="请输入学生姓名" onChange={(event) => setName(event.target.value)} />
        </Field>
        <Field label="班内编号（选填）">
          <input value={number} maxLength={k_number_max} placeholder="例如：01" onChange={(event) => setNumber(event.target.value)} />
        </Field>
        <Field label="小组编号（选填）">
          <input
            value={group}
            inputMode="numeric"
            maxLength={k_group_input_max}
            placeholder="输入整数，相同数字为一组"
            onChange={(event) => setGroup(event.target.value)}
          />
        </Field>
        <p className="form-note">小组编号用于班级活动分组，可留空。同名时使用简短班内编号，不要求学籍号、手机号或证件信息。</p>
        {error !== '' ? (
          <p className="form-error" role="alert">
            {error}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}
