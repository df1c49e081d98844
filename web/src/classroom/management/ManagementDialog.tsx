// The dialogs of the classroom management page. The five password dialogs use the password
// typed in them, never the one the page remembers; while one submits nothing else can be done.
import { useRef, useState } from 'react';
import { isCancellation } from '../../api/errors';
import type { AppObject } from '../../app/app-object';
import type { ClassroomTeacher } from './management-rules';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { PasswordInput } from '../../ui/PasswordInput';
import { shownFailure } from '../../ui/redact';
import { saveTextFile } from '../../ui/text-file';
import {
  initialOf,
  joinPasswordProblem,
  k_msg_code_shown,
  k_msg_dialog_failed,
  k_msg_destroy_name,
  k_msg_destroy_offline,
  k_msg_join_changed,
  k_msg_migration_saved,
  k_msg_no_code,
  k_msg_remove_offline,
  k_msg_reset_name,
  k_msg_restore_mismatch,
  k_msg_restore_offline,
  k_msg_restore_ok,
  migrationFile,
  recoveryCodeOf,
} from './management-rules';
import { k_class_name_unread, k_name_check_unread, shownText, typedNameMatches } from '../../ui/shown-text';

export type ManagementDialogType = 'join-password' | 'remove' | 'recovery' | 'migrate' | 'restore' | 'reset' | 'destroy';

export interface ManagementDialogProps {
  readonly app: AppObject;
  readonly type: ManagementDialogType;
  readonly teacher: ClassroomTeacher | null;
  // The password verified at unlocking, for the dialogs that do not ask for one.
  readonly adminPassword: string;
  readonly onClose: () => void;
  // What the page does after a success of its own dialogs.
  readonly onRemoved: (teacherId: string) => void;
  readonly onCode: (code: string) => void;
  readonly onReset: () => void;
  readonly onDestroyed: () => Promise<void>;
}

interface Texts {
  readonly title: string;
  readonly subtitle: string;
  readonly submit: string;
  readonly danger: boolean;
}

const k_texts: Readonly<Record<ManagementDialogType, Texts>> = {
  'join-password': { title: '修改教师加入密码', subtitle: '新密码用于之后加入班级的教师。', submit: '确认修改', danger: false },
  remove: { title: '确认移除教师？', subtitle: '请确认下面的教师与班级信息。', submit: '确认移除', danger: true },
  recovery: { title: '验证教室管理密码', subtitle: '恢复码属于敏感班级信息，请验证后查看。', submit: '验证并查看', danger: false },
  migrate: { title: '准备迁移教室主设备', subtitle: '同一班级只能有一台教室主设备。', submit: '验证并保存迁移信息', danger: false },
  restore: { title: '恢复当前班级', subtitle: '仅能恢复当前绑定的班级，不能切换到其他班级。', submit: '验证恢复信息', danger: false },
  reset: { title: '确认重置教室端？', subtitle: '本操作会退出教室工作区，请确保当前没有正在授课。', submit: '确认重置', danger: true },
  destroy: { title: '确认销毁班级资料？', subtitle: '换老师或迁移电脑时请移交或恢复班级，不要销毁。', submit: '永久销毁班级', danger: true },
};

const k_password_dialogs = new Set<ManagementDialogType>(['recovery', 'migrate', 'restore', 'reset', 'destroy']);

export function ManagementDialog({ app, type, teacher, adminPassword, onClose, onRemoved, onCode, onReset, onDestroyed }: ManagementDialogProps) {
  const [password, setPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [typedName, setTypedName] = useState('');
  const [typedCode, setTypedCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const classroom = app.classroom;
  const name = shownText(classroom?.name);
  const number = shownText(classroom?.number);
  const texts = k_texts[type];

  const steps = async (): Promise<string | null> => {
    switch (type) {
      case 'join-password': {
        const problem = joinPasswordProblem(app.online, newPassword, confirmPassword);
        if (problem !== '') throw new Error(problem);
        await app.api.changeJoinPassword(adminPassword, newPassword);
        return k_msg_join_changed;
      }
      case 'remove': {
        if (!app.online) throw new Error(k_msg_remove_offline);
        if (teacher == null) return null;
        await app.api.removeClassroomTeacher(teacher.id, adminPassword);
        onRemoved(teacher.id);
        return `已移除${teacher.name}，现有课件保留`;
      }
      case 'recovery': {
        const code = recoveryCodeOf(await app.api.viewRecoveryCode(password));
        if (code === '') throw new Error(k_msg_no_code);
        onCode(code);
        return k_msg_code_shown;
      }
      case 'migrate': {
        const code = recoveryCodeOf(await app.api.viewRecoveryCode(password));
        if (code === '') throw new Error(k_msg_no_code);
        const file = migrationFile(name, number, code);
        await saveTextFile(file.fileName, file.text);
        return k_msg_migration_saved;
      }
      case 'restore': {
        if (!app.online) throw new Error(k_msg_restore_offline);
        const code = recoveryCodeOf(await app.api.viewRecoveryCode(password));
        if (code === '' || typedCode.trim() !== code) throw new Error(k_msg_restore_mismatch);
        return k_msg_restore_ok;
      }
      case 'reset': {
        await app.api.verifyClassroomAdmin(password);
        if (!typedNameMatches(typedName, name)) throw new Error(k_msg_reset_name);
        onReset();
        return null;
      }
      case 'destroy': {
        if (!app.online) throw new Error(k_msg_destroy_offline);
        if (!typedNameMatches(typedName, name)) throw new Error(k_msg_destroy_name);
        await app.api.destroyClassroom(password, name);
        await onDestroyed();
        return null;
      }
    }
  };

  const submit = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      const notice = await steps();
      if (notice != null) app.notify(notice);
      onClose();
    } catch (failure) {
      if (!isCancellation(failure)) setError(shownFailure(failure, k_msg_dialog_failed));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const nameField = (
    <Field label={name !== '' ? `请输入班级名称“${name}”确认` : k_name_check_unread}>
      <input value={typedName} autoComplete="off" disabled={busy} onChange={(event) => setTypedName(event.target.value)} />
    </Field>
  );

  return (
    <Dialog
      title={texts.title}
      subtitle={texts.subtitle}
      onClose={busy ? undefined : onClose}
      footer={
        <>
          <Button disabled={busy} onClick={onClose}>
            取消
          </Button>
          <Button variant={texts.danger ? 'danger' : 'primary'} loading={busy} onClick={() => void submit()}>
            {texts.submit}
          </Button>
        </>
      }
    >
      <form
        className="settings-dialog"
        data-management-dialog={type}
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {type === 'join-password' ? (
          <>
            <Field label="新教师加入密码">
              <PasswordInput value={newPassword} placeholder="至少 6 位" autoComplete="off" disabled={busy} onChange={(event) => setNewPassword(event.target.value)} />
            </Field>
            <Field label="确认新密码">
              <PasswordInput
                value={confirmPassword}
                placeholder="再次输入新密码"
                autoComplete="off"
                disabled={busy}
                onChange={(event) => setConfirmPassword(event.target.value)}
              />
            </Field>
            <p className="settings-muted">已经加入的教师不受影响。请单独告知需要加入的新教师。</p>
          </>
        ) : null}
        {type === 'remove' && teacher != null ? (
          <>
            <div className="settings-device">
              <span className="management-initial" aria-hidden="true">
                {initialOf(teacher.name)}
              </span>
              <span>
                <strong>{teacher.name}</strong>
                <span className="settings-muted">
                  {teacher.subject} · {name || k_class_name_unread}
                </span>
              </span>
            </div>
            <p className="confirm-text">移除后，该教师不能继续向本班发布课件。已经上传的课件会保留；如需重新加入，需要再次输入当前班级号与加入密码。</p>
          </>
        ) : null}
        {type === 'migrate' ? <p className="settings-danger-note">保存恢复信息后，在新电脑选择“恢复已有班级”。新设备恢复成功后，当前设备会自动失效。</p> : null}
        {type === 'restore' ? (
          <>
            <p className="settings-muted">
              班级号{number} · 验证恢复码与管理密码，确认当前班级身份。
            </p>
            <Field label="当前班级恢复码">
              <input value={typedCode} placeholder="输入保存的完整恢复码" autoComplete="off" disabled={busy} onChange={(event) => setTypedCode(event.target.value)} />
            </Field>
          </>
        ) : null}
        {type === 'reset' ? (
          <>
            <p className="settings-danger-note">重置不会解除本机与{name || k_class_name_unread}的绑定，也不会删除服务器课件。需要连接其他班级时，请使用“更换班级”。</p>
            {nameField}
          </>
        ) : null}
        {type === 'destroy' ? (
          <>
            <p className="settings-danger-note">
              将永久删除本班名单、名单历史、呼叫和接收记录，撤销所有教师与教室绑定。教师自己的课件仍保留。离线设备需联网，下载课件、截图及导出文件请另行清理，受限备份按期限轮换并在恢复前重删。
            </p>
            {nameField}
          </>
        ) : null}
        {k_password_dialogs.has(type) ? (
          <Field label="教室管理密码">
            <PasswordInput value={password} placeholder="请输入教室管理密码" autoComplete="off" disabled={busy} onChange={(event) => setPassword(event.target.value)} />
          </Field>
        ) : null}
        {error !== '' ? (
          <p className="form-error" role="alert">
            {error}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}
