// Recovering an existing class onto this computer (a replaced or reinstalled classroom computer).
import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { AppObject } from '../app/app-object';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Field } from '../ui/Field';
import { PasswordInput } from '../ui/PasswordInput';
import { recoverClassroom } from './flows';
import { keyForGeneration, newUuid, type GenerationKey } from './keys';
import { shownFailure } from '../ui/redact';

export const k_class_number_max = 6;

export function RecoveryDialog({ app, onClose }: { readonly app: AppObject; readonly onClose: () => void }) {
  const [classNumber, setClassNumber] = useState('');
  const [recoveryCode, setRecoveryCode] = useState('');
  const [adminPassword, setAdminPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const generation = app.runtime.classroomReleaseGeneration;
  const key = useRef<GenerationKey>({ key: newUuid(), generation });
  key.current = keyForGeneration(key.current, generation, newUuid);
  const edit = (set: (value: string) => void) => (value: string) => {
    key.current = { key: newUuid(), generation: key.current.generation };
    set(value);
  };
  useEffect(() => () => void (running.current = false), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await recoverClassroom(app, { classNumber, recoveryCode, adminPassword }, key.current.key);
      onClose();
    } catch (failure) {
      setError(shownFailure(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <Dialog title="恢复已有班级" subtitle="用于更换或重装教室电脑。本机已有其他班级时，请先用管理密码解除原绑定。" {...(busy ? {} : { onClose })}>
      <form onSubmit={submit} className="setup-form" data-setup="class-recovery">
        <div className="setup-warning">恢复成功后，本机将成为该班级的新主设备，原教室设备会自动失效。</div>
        <Field label="班级号">
          <input inputMode="numeric" maxLength={k_class_number_max} placeholder="请输入 6 位班级号" value={classNumber} onChange={(e) => edit(setClassNumber)(e.target.value)} />
        </Field>
        <Field label="班级恢复码">
          <input placeholder="请输入保存的班级恢复码" value={recoveryCode} onChange={(e) => edit(setRecoveryCode)(e.target.value)} />
        </Field>
        <Field label="教室管理密码">
          <PasswordInput placeholder="请输入原教室管理密码" value={adminPassword} onChange={(e) => edit(setAdminPassword)(e.target.value)} />
        </Field>
        {error ? (
          <div role="alert" className="setup-error">
            {error}
          </div>
        ) : null}
        <div className="setup-row">
          <Button onClick={onClose} disabled={busy}>
            取消
          </Button>
          <Button type="submit" variant="primary" loading={busy}>
            验证并恢复
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
