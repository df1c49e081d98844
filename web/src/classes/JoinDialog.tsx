// The dialog "join": a teacher joins a class with its number and the teacher join password.
// One request key per input: a repeated submission of unchanged input repeats the same request
// at the service, any change draws a new key.
import { useState, type FormEvent } from 'react';
import { ApiError } from '../api/errors';
import type { DialogProps as RegisteredDialogProps } from '../app/registry';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Field } from '../ui/Field';
import { PasswordInput } from '../ui/PasswordInput';
import { acceptJoinedClass, cleanClassNumber, joinedClassOf } from './class-actions';
import { SubjectPicker } from './SubjectPicker';
import { useSubjects } from './useSubjects';
import type { ClassRecord } from '../data/service-records';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

export const k_msg_join_failed = '加入失败，请稍后重试。';
export const k_msg_join_offline = '网络不可用，请联网后重新加入。';

export function JoinDialog({ app, onClose }: RegisteredDialogProps) {
  const subjects = useSubjects(app.profile.id);
  const [number, setNumber] = useState('');
  const [password, setPassword] = useState('');
  const [subject, setSubject] = useState(shownText(app.profile.subject) || '数学');
  const [key, setKey] = useState(() => app.api.newKey());
  const [errors, setErrors] = useState<{ number?: string; password?: string; general?: string }>({});
  const [busy, setBusy] = useState(false);
  const [joined, setJoined] = useState<ClassRecord | null>(null);

  const change = (field: 'number' | 'password' | 'subject', value: string) => {
    if (field === 'number') setNumber(cleanClassNumber(value));
    if (field === 'password') setPassword(value);
    if (field === 'subject') setSubject(value);
    setKey(app.api.newKey());
    setErrors((current) => ({ ...current, [field]: undefined, general: undefined }));
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busy) return;
    const next: typeof errors = {};
    if (number.trim() === '') next.number = '请输入班级号';
    if (password === '') next.password = '请输入教师加入密码';
    if (next.number || next.password) return setErrors(next);
    if (!app.online) return setErrors({ general: k_msg_join_offline });
    setBusy(true);
    try {
      const reply = await app.api.joinClass(number.trim(), password, subject, { idempotencyKey: key });
      const record = joinedClassOf(reply);
      if (record == null) throw new Error(k_msg_join_failed);
      acceptJoinedClass(app, record);
      setJoined(record);
    } catch (failure) {
      const code = failure instanceof ApiError ? failure.code : '';
      const message = shownFailure(failure, k_msg_join_failed);
      if (code === 'CLASS_NOT_FOUND') setErrors({ number: message });
      else if (code === 'JOIN_PASSWORD_INCORRECT') setErrors({ password: message });
      else setErrors({ general: message });
    } finally {
      setBusy(false);
    }
  };

  if (joined != null) {
    return (
      <Dialog
        title="已加入班级"
        subtitle="现在可以为这个班级上传课件了"
        onClose={onClose}
        footer={
          <Button
            variant="primary"
            onClick={() => {
              app.setView('teacher');
              onClose();
            }}
          >
            进入班级
          </Button>
        }
      >
        <p className="join-class-name">{shownText(joined.name)}</p>
        <p className="join-class-number">班级号 {shownText(joined.number)}</p>
        <p className="notice-text">发布课件后，这个班级的教室电脑将自动下载。</p>
      </Dialog>
    );
  }

  return (
    <Dialog
      title="加入班级"
      hideTitle
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>返回</Button>
          <Button variant="primary" loading={busy} onClick={() => void submit()}>
            确认加入
          </Button>
        </>
      }
    >
      <form onSubmit={(event) => void submit(event)} noValidate>
        <Field label="班级号" error={errors.number}>
          <input inputMode="numeric" placeholder="请输入班级号" value={number} onChange={(event) => change('number', event.target.value)} />
        </Field>
        <Field label="教师加入密码" error={errors.password}>
          <PasswordInput placeholder="请输入教师加入密码" value={password} onChange={(event) => change('password', event.target.value)} />
        </Field>
        <SubjectPicker value={subject} onChange={(value) => change('subject', value)} subjects={subjects.own} onCreate={subjects.create} disabled={busy} />
        <p className="notice-text">教师可以加入多个班级。班级需要先在教室电脑上创建。</p>
        {errors.general ? (
          <p className="form-error" role="alert">
            {errors.general}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}
