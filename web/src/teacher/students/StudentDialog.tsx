// Adding a student or editing one. The group number follows the group rule unless it is left
// as it was; the save runs the page's save operation, whose error stays here: beside the field
// when it concerns this student, else naming the student at fault. A field the service sent in
// a form this page cannot read starts empty with a note; left empty, it keeps what was sent.
import { useRef, useState, type FormEvent } from 'react';
import { k_name_max, k_number_max, type Student, type StudentField } from '../../roster/rules';
import { RosterRefusal, unreadFieldNote } from '../../roster/saving';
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
  const [fieldError, setFieldError] = useState<{ readonly field: StudentField; readonly text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  // A new student keeps one id across retries, so a refusal about it is known as its own.
  const id = useRef(student?.id ?? null);
  const unread = student?.unread ?? {};
  const hint = (field: StudentField, value: string) => (field in unread && value.trim() === '' ? unreadFieldNote(field) : undefined);
  const errorOf = (field: StudentField) => (fieldError?.field === field ? fieldError.text : null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError('');
    setFieldError(null);
    const grouped = groupOf(group, student?.group ?? null);
    if ('error' in grouped) {
      setFieldError({ field: 'group', text: grouped.error });
      return;
    }
    id.current ??= newId();
    const saved = id.current;
    setBusy(true);
    try {
      await onSave({
        id: saved,
        name: name.trim(),
        number: number.trim(),
        group: grouped.group,
        active: student?.active ?? true,
      });
      onClose();
    } catch (failure) {
      if (failure instanceof RosterRefusal && failure.studentId === saved && failure.field != null) {
        setFieldError({ field: failure.field, text: failure.fieldMessage });
      } else setError(shownFailure(failure));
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
        <Field label="学生姓名" required hint={hint('name', name)} error={errorOf('name')}>
          <input value={name} maxLength={k_name_max} placeholder="请输入学生姓名" onChange={(event) => setName(event.target.value)} />
        </Field>
        <Field label="班内编号（选填）" hint={hint('number', number)} error={errorOf('number')}>
          <input value={number} maxLength={k_number_max} placeholder="例如：01" onChange={(event) => setNumber(event.target.value)} />
        </Field>
        <Field label="小组编号（选填）" hint={hint('group', group)} error={errorOf('group')}>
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
