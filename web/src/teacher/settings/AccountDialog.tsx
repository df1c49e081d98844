// The account dialogs of the settings view: password, recovery code, device rename and revoke,
// WeChat unbind, sign-out and account deletion. One action at a time; a result that arrives
// after the teacher, client, runtime or identity revision changed is dropped.
import { useEffect, useRef, useState } from 'react';
import { isCancellation } from '../../api/errors';
import type { AppObject } from '../../app/app-object';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { PasswordInput } from '../../ui/PasswordInput';
import { shownFailure } from '../../ui/redact';
import { copyText, saveTextFile } from '../../ui/text-file';
import {
  deleteAtService,
  finishLocally,
  k_msg_account_deleted,
  readPendingDeletion,
  type DeletionStorage,
  type PendingDeletion,
} from '../account-deletion';
import {
  afterPasswordChange,
  afterRename,
  afterRevoke,
  afterWechatUnbind,
  deleteEnabled,
  dialogTexts,
  k_device_name_limit,
  k_msg_action_failed,
  k_msg_code_copied,
  k_msg_device_name_required,
  k_msg_device_renamed,
  k_msg_device_revoked,
  k_msg_password_changed,
  k_msg_passwords_differ,
  k_msg_wechat_unbound,
  k_password_min_length,
  k_retry_local_deletion,
  recoveryCodeOf,
  recoveryFileName,
  recoveryFileText,
  type AccountDevice,
  type AccountDialogType,
} from './settings-rules';
import { shownText } from '../../ui/shown-text';

export interface AccountDialogProps {
  readonly app: AppObject;
  readonly type: AccountDialogType;
  readonly device: AccountDevice | null;
  readonly devices: readonly AccountDevice[];
  readonly setDevices: (devices: readonly AccountDevice[]) => void;
  readonly setBound: (bound: boolean) => void;
  readonly onClose: () => void;
}

interface ActionContext {
  readonly teacherId: string;
  readonly api: AppObject['api'];
  readonly runtime: AppObject['runtime'];
  revision: number;
}

function localOf(app: AppObject): DeletionStorage {
  return app.storage.local as DeletionStorage;
}

export function AccountDialog({ app, type, device, devices, setDevices, setBound, onClose }: AccountDialogProps) {
  const [currentPassword, setCurrentPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [deviceName, setDeviceName] = useState(device?.name ?? '');
  const [teacherNumber, setTeacherNumber] = useState('');
  const [deleteAccepted, setDeleteAccepted] = useState(false);
  const [code, setCode] = useState('');
  const [codeSaved, setCodeSaved] = useState(false);
  const [remoteDeleted, setRemoteDeleted] = useState(false);
  const [record, setRecord] = useState<PendingDeletion | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const mounted = useRef(true);
  const running = useRef(false);
  const latest = useRef(app);
  latest.current = app;
  const number = shownText(app.profile.teacherNumber);

  useEffect(() => {
    mounted.current = true;
    if (type === 'delete') {
      try {
        const stored = readPendingDeletion(localOf(app), app.profile.id);
        if (stored?.remoteDeleted === true) {
          setRemoteDeleted(true);
          setRecord(stored);
        }
      } catch {
        // An unreadable record counts as not deleted yet; the action reports it.
      }
    }
    return () => {
      mounted.current = false;
    };
    // Read once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const current = (context: ActionContext): boolean => {
    const now = latest.current;
    return (
      mounted.current &&
      now.profile.id === context.teacherId &&
      now.api === context.api &&
      now.runtime === context.runtime &&
      now.runtime.identityRevision === context.revision
    );
  };

  const run = async (action: (context: ActionContext) => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    const context: ActionContext = { teacherId: app.profile.id, api: app.api, runtime: app.runtime, revision: app.runtime.identityRevision };
    setBusy(true);
    setError('');
    try {
      await action(context);
    } catch (failure) {
      if (current(context) && !isCancellation(failure)) setError(shownFailure(failure, k_msg_action_failed));
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const texts = dialogTexts(type, device?.name ?? '');
  const showingCode = type === 'recovery' && code !== '';
  const closable = !busy && !showingCode && !remoteDeleted;

  const submit = () =>
    run(async (context) => {
      switch (type) {
        case 'password': {
          if (newPassword !== confirmPassword) throw new Error(k_msg_passwords_differ);
          await context.api.changeAccountPassword(currentPassword, newPassword);
          if (!current(context)) return;
          setDevices(afterPasswordChange(devices));
          setBound(false);
          app.notify(k_msg_password_changed, 'success');
          onClose();
          return;
        }
        case 'recovery': {
          const reply = await context.api.rotateAccountRecoveryCode(currentPassword);
          if (!current(context)) return;
          setCode(recoveryCodeOf(reply));
          setCurrentPassword('');
          return;
        }
        case 'rename': {
          const name = deviceName.trim();
          if (name === '' || device == null) throw new Error(k_msg_device_name_required);
          const reply = await context.api.renameAccountDevice(device.id, name);
          if (!current(context)) return;
          setDevices(afterRename(devices, reply, device.id));
          app.notify(k_msg_device_renamed, 'success');
          onClose();
          return;
        }
        case 'revoke': {
          if (device == null) return;
          await context.api.revokeAccountDevice(device.id);
          if (!current(context)) return;
          const result = afterRevoke(devices, device.id);
          setDevices(result.devices);
          if (result.unbound) setBound(false);
          app.notify(k_msg_device_revoked, 'success');
          onClose();
          return;
        }
        case 'wechatUnbind': {
          await context.api.unbindWechat(currentPassword);
          if (!current(context)) return;
          setBound(false);
          setDevices(afterWechatUnbind(devices));
          app.notify(k_msg_wechat_unbound, 'success');
          onClose();
          return;
        }
        case 'logout': {
          const runtime = context.runtime;
          await app.logoutTeacher({
            expectedTeacherId: context.teacherId,
            expectedIdentityRevision: context.revision,
            stillCurrent: () => latest.current.runtime === runtime,
          });
          return;
        }
        case 'delete':
          await deleteAccount(context);
          return;
      }
    });

  const deleteAccount = async (context: ActionContext) => {
    const local = localOf(app);
    const deleted = await deleteAtService(
      { local, service: context.api, now: () => Date.now(), newUuid: () => crypto.randomUUID() },
      {
        teacherId: context.teacherId,
        teacherNumber: number,
        typedNumber: teacherNumber,
        password: currentPassword,
        accepted: deleteAccepted,
        keptRecord: record,
        remoteDeleted,
      },
    );
    // The service revoked the session it deleted; a sign-out for exactly that is no change of
    // identity for this action.
    if (context.runtime.isTeacherSessionExpiry(context.teacherId, context.revision)) context.revision = context.runtime.identityRevision;
    if (!current(context)) return;
    setRemoteDeleted(true);
    setRecord(deleted);
    const runtime = context.runtime;
    try {
      await finishLocally(
        {
          local,
          signOutAndPurge: () =>
            app.logoutTeacher({
              expectedTeacherId: context.teacherId,
              expectedIdentityRevision: context.revision,
              purgeAccountData: true,
              stillCurrent: () => latest.current.runtime === runtime,
            }),
        },
        deleted,
      );
    } catch (failure) {
      // The sign-out itself moves the identity; the retry stays offered with its reason.
      if (mounted.current && !isCancellation(failure)) setError(shownFailure(failure, k_msg_action_failed));
      return;
    }
    app.notify(k_msg_account_deleted, 'success');
  };

  const copyCode = async () => {
    try {
      await copyText(code);
      setCodeSaved(true);
      app.notify(k_msg_code_copied, 'success');
    } catch {
      // The user still has the file and the box.
    }
  };
  const saveCode = async () => {
    await saveTextFile(recoveryFileName(number), recoveryFileText(number, code));
    setCodeSaved(true);
  };

  const confirmDisabled = (() => {
    switch (type) {
      case 'rename':
        return deviceName.trim() === '';
      case 'wechatUnbind':
        return currentPassword.length < k_password_min_length;
      case 'delete':
        return !deleteEnabled({ password: currentPassword, typedNumber: teacherNumber, accepted: deleteAccepted, remoteDeleted }, number);
      default:
        return false;
    }
  })();

  const footer = showingCode ? (
    <Button
      variant="primary"
      disabled={!codeSaved}
      onClick={() => {
        setCode('');
        onClose();
      }}
    >
      我已保存，完成
    </Button>
  ) : (
    <>
      <Button disabled={busy || remoteDeleted} onClick={onClose}>
        取消
      </Button>
      <Button variant={texts.danger ? 'danger' : 'primary'} loading={busy} disabled={confirmDisabled} onClick={() => void submit()}>
        {type === 'delete' && remoteDeleted ? k_retry_local_deletion : texts.confirm}
      </Button>
    </>
  );

  const passwordField = (label: string, value: string, change: (value: string) => void, placeholder?: string) => (
    <Field label={label}>
      <PasswordInput value={value} placeholder={placeholder} autoComplete="off" disabled={busy} onChange={(event) => change(event.target.value)} />
    </Field>
  );

  return (
    <Dialog title={texts.title} subtitle={texts.subtitle} onClose={closable ? onClose : undefined} footer={footer}>
      <form
        className="settings-dialog"
        data-account-dialog={type}
        onSubmit={(event) => {
          event.preventDefault();
          if (!confirmDisabled && !showingCode) void submit();
        }}
      >
        {type === 'password' ? (
          <>
            {passwordField('当前密码', currentPassword, setCurrentPassword)}
            {passwordField('新密码', newPassword, setNewPassword, '至少 8 位，含字母和数字')}
            {passwordField('确认新密码', confirmPassword, setConfirmPassword)}
          </>
        ) : null}
        {type === 'recovery' && !showingCode ? passwordField('当前密码', currentPassword, setCurrentPassword) : null}
        {showingCode ? (
          <div className="settings-code">
            <p className="settings-code-label">新的账号恢复码</p>
            <code className="settings-code-value">{code}</code>
            <div className="settings-code-actions">
              <Button icon="copy" onClick={() => void copyCode()}>
                复制
              </Button>
              <Button icon="download" onClick={() => void saveCode()}>
                保存到文件
              </Button>
            </div>
            <label className="settings-check">
              <input type="checkbox" checked={codeSaved} onChange={(event) => setCodeSaved(event.target.checked)} />
              我已将新恢复码保存在安全位置。
            </label>
          </div>
        ) : null}
        {type === 'rename' ? (
          <Field label="设备名称">
            <input
              value={deviceName}
              maxLength={k_device_name_limit}
              placeholder="例如：办公室电脑"
              disabled={busy}
              onChange={(event) => setDeviceName(event.target.value)}
            />
          </Field>
        ) : null}
        {type === 'revoke' ? <p className="confirm-text">移除后，该电脑上保存的登录凭据将在下次请求时失效。</p> : null}
        {type === 'wechatUnbind' ? passwordField('当前密码', currentPassword, setCurrentPassword) : null}
        {type === 'logout' ? <p className="confirm-text">退出后可随时使用教师号和密码重新登录。</p> : null}
        {type === 'delete' ? (
          <>
            <div className="settings-danger-note">
              <strong>注销后立即生效</strong>
              <ul>
                <li>退出所有班级和登录设备</li>
                <li>撤回本人课件并结束未完成呼叫</li>
                <li>清除本机个人教学工具资料</li>
                <li>保留班级学生名单，历史教师姓名改为“已注销教师”</li>
              </ul>
            </div>
            {remoteDeleted ? null : (
              <>
                {passwordField('当前密码', currentPassword, setCurrentPassword)}
                <Field label={`输入教师号 ${number} 以确认`}>
                  <input value={teacherNumber} autoComplete="off" disabled={busy} onChange={(event) => setTeacherNumber(event.target.value)} />
                </Field>
                <label className="settings-check">
                  <input type="checkbox" checked={deleteAccepted} disabled={busy} onChange={(event) => setDeleteAccepted(event.target.checked)} />
                  我已了解账号及本人课件无法恢复，并确认注销。
                </label>
              </>
            )}
          </>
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
