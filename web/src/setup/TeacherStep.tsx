// The teacher's sign-in, registration and account recovery, then the recovery-code view.
import { useRef, useState, type FormEvent } from 'react';
import type { ViewProps } from '../app/registry';
import { SubjectPicker } from '../classes/SubjectPicker';
import { useSubjects } from '../classes/useSubjects';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { PasswordInput } from '../ui/PasswordInput';
import { copyText, saveTextFile } from '../ui/text-file';
import { k_default_subject, k_msg_teacher_offline, submitTeacher, type TeacherRecoveryView } from './flows';
import { firstTeacherKeys, newUuid, teacherKeysAfterEdit, type TeacherKeys } from './keys';
import { k_msg_code_copied, k_msg_code_file_saved, teacherCodeFileName, teacherCodeText } from './papers';
import { teacherError, teacherNumberHint, type TeacherError, type TeacherField, type TeacherTab, type TeacherValues } from './rules';
import { shownFailure } from '../ui/redact';

const k_tabs: readonly { tab: TeacherTab; label: string; heading: string; text: string; submit: string }[] = [
  { tab: 'login', label: '登录', heading: '登录教师账号', text: '登录后自动恢复已加入班级和课件。', submit: '登录' },
  { tab: 'register', label: '注册账号', heading: '注册教师账号', text: '教师号由你设置，注册后不可与其他账号重复。', submit: '注册并登录' },
  { tab: 'recovery', label: '忘记密码', heading: '恢复教师账号', text: '使用保存的恢复码重设密码，并退出其他电脑。', submit: '验证并恢复' },
];

const k_empty: TeacherValues = {
  teacherNumber: '',
  password: '',
  passwordConfirm: '',
  displayName: '',
  subject: k_default_subject,
  recoveryCode: '',
  newPassword: '',
  newPasswordConfirm: '',
};

export function TeacherStep({ app }: ViewProps) {
  const [tab, setTab] = useState<TeacherTab>('login');
  const [values, setValues] = useState<TeacherValues>(k_empty);
  const [error, setError] = useState<TeacherError | null>(null);
  const [busy, setBusy] = useState(false);
  const [recovery, setRecovery] = useState<TeacherRecoveryView | null>(null);
  const running = useRef(false);
  const keys = useRef<TeacherKeys | null>(null);
  keys.current ??= firstTeacherKeys(newUuid);
  const subjects = useSubjects(null);
  const shown = k_tabs.find((entry) => entry.tab === tab) ?? k_tabs[0]!;

  if (recovery != null) return <RecoveryCodeView app={app} view={recovery} />;

  const edit = (field: TeacherField, value: string) => {
    keys.current = teacherKeysAfterEdit(keys.current!, tab, newUuid);
    setValues((current) => ({ ...current, [field]: value }));
  };
  const switchTab = (next: TeacherTab) => {
    setTab(next);
    setError(null);
  };
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    if (!app.online) {
      setError({ field: 'general', message: k_msg_teacher_offline });
      return;
    }
    const found = teacherError(tab, values);
    setError(found);
    if (found != null) return;
    running.current = true;
    setBusy(true);
    try {
      const view = await submitTeacher(app, tab, values, keys.current!);
      if (view != null) setRecovery(view);
    } catch (failure) {
      setError({ field: 'general', message: shownFailure(failure) });
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const fieldError = (field: TeacherField) => (error?.field === field ? error.message : null);
  const input = (field: TeacherField, extra: Record<string, unknown> = {}) => ({
    value: values[field],
    onChange: (e: { target: { value: string } }) => edit(field, e.target.value),
    ...extra,
  });

  return (
    <section className="setup-card" data-setup="teacher-auth">
      <button type="button" className="setup-link" disabled={busy} onClick={() => app.setSetupStep('mode')}>
        返回身份选择
      </button>
      <h1>{shown.heading}</h1>
      <p>{shown.text}</p>
      {app.runtime.authenticationError ? <div className="setup-warning">{app.runtime.authenticationError}</div> : null}
      <div className="setup-tabs" role="tablist">
        {k_tabs.map((entry) => (
          <button key={entry.tab} type="button" role="tab" aria-selected={tab === entry.tab} onClick={() => switchTab(entry.tab)}>
            {entry.label}
          </button>
        ))}
      </div>
      <form onSubmit={submit} noValidate className="setup-form">
        <Field label="教师号" error={fieldError('teacherNumber')} hint={tab === 'register' ? teacherNumberHint(values.teacherNumber) : undefined}>
          <input {...input('teacherNumber', { maxLength: 20, placeholder: '4–20 位字母、数字或下划线', autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false })} />
        </Field>
        {tab === 'login' ? (
          <Field label="密码" error={fieldError('password')}>
            <PasswordInput {...input('password', { placeholder: '输入账号密码' })} />
          </Field>
        ) : null}
        {tab === 'register' ? (
          <>
            <Field label="设置密码" error={fieldError('password')}>
              <PasswordInput {...input('password', { placeholder: '至少 8 位，含字母和数字' })} />
            </Field>
            <Field label="确认密码" error={fieldError('passwordConfirm')}>
              <PasswordInput {...input('passwordConfirm', { placeholder: '再次输入密码' })} />
            </Field>
            <Field label="教师姓名" error={fieldError('displayName')}>
              <input {...input('displayName', { maxLength: 60, placeholder: '例如：林老师' })} />
            </Field>
            <SubjectPicker required value={values.subject} onChange={(subject) => edit('subject', subject)} subjects={subjects.own} onCreate={subjects.create} />
          </>
        ) : null}
        {tab === 'recovery' ? (
          <>
            <Field label="账号恢复码" error={fieldError('recoveryCode')}>
              <input {...input('recoveryCode', { placeholder: '输入注册或上次恢复时保存的恢复码' })} />
            </Field>
            <Field label="设置新密码" error={fieldError('newPassword')}>
              <PasswordInput {...input('newPassword')} />
            </Field>
            <Field label="确认新密码" error={fieldError('newPasswordConfirm')}>
              <PasswordInput {...input('newPasswordConfirm')} />
            </Field>
          </>
        ) : null}
        {error?.field === 'general' ? (
          <div role="alert" className="setup-error">
            {error.message}
          </div>
        ) : null}
        <Button type="submit" variant="primary" disabled={busy}>
          {busy ? '正在处理…' : shown.submit}
        </Button>
      </form>
    </section>
  );
}

function RecoveryCodeView({ app, view }: ViewProps & { readonly view: TeacherRecoveryView }) {
  const [saved, setSaved] = useState(false);
  const save = async () => {
    await saveTextFile(teacherCodeFileName(view.teacherNumber), teacherCodeText(view.teacherNumber, view.recoveryCode));
    app.notify(k_msg_code_file_saved, 'success');
  };
  const copy = async () => {
    try {
      await copyText(view.recoveryCode);
      app.notify(k_msg_code_copied, 'success');
    } catch {
      await save();
    }
  };
  return (
    <section className="setup-card" data-setup="teacher-recovery-code">
      <h1>请保存账号恢复码</h1>
      <p>这是恢复教师账号的重要凭据，只在本次显示。</p>
      <div>教师号：{view.teacherNumber}</div>
      <div className="setup-secret">{view.recoveryCode}</div>
      <div className="setup-row">
        <Button onClick={() => void copy()}>复制恢复码</Button>
        <Button
          onClick={() =>
            void save().then(() => {
              setSaved(true);
            })
          }
        >
          保存到文件
        </Button>
      </div>
      <label className="setup-check">
        <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
        <span>我已将恢复码保存在安全位置。</span>
      </label>
      <Button variant="primary" disabled={!saved} onClick={() => app.finishSetup('teacher')}>
        进入教师工作台
      </Button>
    </section>
  );
}
