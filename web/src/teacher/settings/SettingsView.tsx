// The teacher's settings view: profile, account and devices, classes, preferences, the danger
// panel and the version line. The logic lives in settings-rules.ts and ../account-deletion.ts.
import { useEffect, useRef, useState } from 'react';
import { isCancellation } from '../../api/errors';
import type { ViewProps } from '../../app/registry';
import { SubjectPicker } from '../../classes/SubjectPicker';
import type { SubjectsOfTeacher } from '../../classes/useSubjects';
import { readAutostartStatus, setAutostart } from '../../native/bridge';
import { chooseFolder } from '../../native/shell';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { Icon } from '../../ui/Icon';
import { shownFailure } from '../../ui/redact';
import { AccountDialog } from './AccountDialog';
import {
  boundOf,
  deviceSeenLine,
  devicesOf,
  formOf,
  isDirty,
  isMiniProgram,
  k_msg_binding_failed,
  k_msg_devices_failed,
  k_msg_folder_failed,
  k_msg_save_failed,
  saveButtonText,
  saveSettings,
  saveStatusText,
  type AccountDevice,
  type AccountDialogType,
  type SaveState,
  type SettingsForm,
  type SettingsProfile,
} from './settings-rules';
import { shownText } from '../../ui/shown-text';
import './settings.css';

interface OpenDialog {
  readonly type: AccountDialogType;
  readonly device: AccountDevice | null;
}

function statusOf(failure: unknown): number {
  const status = (failure as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : 0;
}

export function SettingsView({ app }: ViewProps) {
  const profile = app.profile as SettingsProfile;
  const [autostart, setAutostartKnown] = useState<boolean | null>(null);
  const [form, setForm] = useState<SettingsForm>(() => formOf(profile));
  const [saveState, setSaveState] = useState<SaveState>('idle');
  const [profileError, setProfileError] = useState('');
  const [devices, setDevices] = useState<readonly AccountDevice[]>([]);
  const [bound, setBound] = useState<boolean | null>(null);
  const [accountError, setAccountError] = useState('');
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const mounted = useRef(true);
  const saving = useRef(false);
  const latest = useRef(app);
  latest.current = app;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The form follows the profile; the program's real autostart state wins once it is known.
  useEffect(() => {
    const next = formOf(profile);
    setForm(autostart == null ? next : { ...next, startup: autostart });
    // Only a changed profile resets the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profile]);

  useEffect(() => {
    let live = true;
    readAutostartStatus().then(
      (status) => {
        if (!live || typeof status?.enabled !== 'boolean') return;
        setAutostartKnown(status.enabled);
        setForm((current) => ({ ...current, startup: status.enabled }));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const dirty = isDirty(form, profile);
  const { setEditing } = app;
  useEffect(() => {
    setEditing(dirty);
  }, [dirty, setEditing]);
  useEffect(() => () => setEditing(false), [setEditing]);

  useEffect(() => {
    const api = app.api;
    const revision = app.runtime.identityRevision;
    const live = () => mounted.current && latest.current.api === api && latest.current.runtime.identityRevision === revision;
    api.listAccountDevices().then(
      (reply) => {
        if (live()) setDevices(devicesOf(reply));
      },
      (failure) => {
        if (live() && !isCancellation(failure)) setAccountError(shownFailure(failure, k_msg_devices_failed));
      },
    );
    api.getWechatBinding().then(
      (reply) => {
        if (live()) setBound(boundOf(reply));
      },
      (failure) => {
        if (!live() || isCancellation(failure) || statusOf(failure) === 404) return;
        setAccountError(shownFailure(failure, k_msg_binding_failed));
      },
    );
  }, [app.api, app.runtime]);

  const save = async () => {
    if (saving.current) return;
    saving.current = true;
    const started = { api: app.api, runtime: app.runtime, teacherId: app.profile.id, revision: app.runtime.identityRevision };
    const stillCurrent = () =>
      mounted.current &&
      latest.current.api === started.api &&
      latest.current.runtime === started.runtime &&
      latest.current.profile.id === started.teacherId &&
      latest.current.runtime.identityRevision === started.revision;
    setSaveState('saving');
    setProfileError('');
    try {
      const done = await saveSettings(
        {
          updateTeacher: (name, subject) => started.api.updateTeacher(name, subject),
          setAutostart: (enabled) => setAutostart(enabled),
          profile: () => latest.current.profile as SettingsProfile,
          setProfile: (next) => latest.current.setProfile(next),
          notify: (message) => latest.current.notify(message),
          stillCurrent,
        },
        form,
      );
      if (done) setAutostartKnown(form.startup);
      if (stillCurrent()) setSaveState('idle');
    } catch (failure) {
      if (stillCurrent() && !isCancellation(failure)) {
        setSaveState('failed');
        setProfileError(shownFailure(failure, k_msg_save_failed));
      } else if (mounted.current) setSaveState('idle');
    } finally {
      saving.current = false;
    }
  };

  const pickFolder = async () => {
    try {
      const chosen = await chooseFolder({ title: '选择默认上传目录', ...(form.directory !== '' ? { defaultPath: form.directory } : {}) });
      if (chosen != null && mounted.current) setForm((current) => ({ ...current, directory: chosen }));
    } catch {
      if (mounted.current) setProfileError(k_msg_folder_failed);
    }
  };

  const busy = saveState === 'saving';
  const subjects = app.subjects as SubjectsOfTeacher | null;
  const number = shownText(profile.teacherNumber) || '—';
  const open = (type: AccountDialogType, device: AccountDevice | null = null) => setDialog({ type, device });

  return (
    <section className="settings-page" aria-label="个人设置">
      <section className="settings-section" aria-labelledby="settings-profile">
        <header className="settings-head">
          <h2 id="settings-profile">教师信息</h2>
          <span className="settings-status" role="status">
            {saveStatusText(saveState, dirty)}
          </span>
        </header>
        <Field label="教师姓名">
          <input value={form.name} disabled={busy} onChange={(event) => setForm({ ...form, name: event.target.value })} />
        </Field>
        <SubjectPicker
          label="默认任教学科"
          value={form.subject}
          onChange={(subject) => setForm((current) => ({ ...current, subject }))}
          subjects={subjects?.own ?? []}
          {...(subjects != null ? { onCreate: subjects.create } : {})}
          disabled={busy}
        />
        {profileError !== '' ? (
          <p className="form-error" role="alert">
            {profileError}
          </p>
        ) : null}
        <div className="settings-actions">
          <Button variant="primary" loading={busy} disabled={!dirty} onClick={() => void save()}>
            {saveButtonText(saveState, dirty)}
          </Button>
        </div>
      </section>

      <section className="settings-section" aria-labelledby="settings-account">
        <header className="settings-head">
          <h2 id="settings-account">账号与设备</h2>
          <Button icon="key-round" onClick={() => open('password')}>
            修改密码
          </Button>
        </header>
        <p className="settings-line">
          教师号 <strong>{number}</strong>
        </p>
        {accountError !== '' && dialog == null ? (
          <p className="form-error" role="alert">
            {accountError}
          </p>
        ) : null}
        {devices.length === 0 ? (
          <p className="settings-muted">正在读取登录设备…</p>
        ) : (
          <ul className="settings-devices">
            {devices.map((device) => (
              <li key={device.id} className="settings-device" data-device-id={device.id}>
                <Icon name={isMiniProgram(device) ? 'smartphone' : 'monitor'} size={20} />
                <div className="settings-device-text">
                  <span className="settings-device-name">
                    {device.name}
                    {device.current ? <span className="badge badge-ready">本机</span> : null}
                  </span>
                  <span className="settings-muted">{deviceSeenLine(device)}</span>
                </div>
                <div className="settings-device-actions">
                  <Button variant="ghost" onClick={() => open('rename', device)}>
                    重命名
                  </Button>
                  {device.current ? null : (
                    <Button variant="ghost" onClick={() => open('revoke', device)}>
                      移除
                    </Button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
        {bound != null ? <p className="settings-line">微信小程序：{bound ? '已绑定' : '未绑定'}</p> : null}
        <div className="settings-actions">
          <Button icon="rotate-ccw-key" onClick={() => open('recovery')}>
            更新恢复码
          </Button>
          {bound === true ? <Button onClick={() => open('wechatUnbind')}>解除微信绑定</Button> : null}
          <Button icon="log-out" onClick={() => open('logout')}>
            退出本机账号
          </Button>
        </div>
      </section>

      <section className="settings-section" aria-labelledby="settings-classes">
        <header className="settings-head">
          <h2 id="settings-classes">已加入班级 {app.classes.length}</h2>
          <Button icon="plus" onClick={() => app.showModal({ type: 'join' })}>
            加入班级
          </Button>
        </header>
        {app.classes.length === 0 ? (
          <p className="settings-muted">还没有加入班级。</p>
        ) : (
          <ul className="settings-classes">
            {app.classes.map((item) => (
              <li key={item.id} className="settings-class">
                <span className="settings-class-name">{shownText(item.name)}</span>
                <span className="settings-muted">班级号 {shownText(item.number)}</span>
                <Button variant="ghost" onClick={() => app.showModal({ type: 'leave-class', payload: item.id })}>
                  退出班级
                </Button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="settings-section" aria-labelledby="settings-preferences">
        <header className="settings-head">
          <h2 id="settings-preferences">使用偏好</h2>
        </header>
        <Field label="默认上传目录">
          <input
            value={form.directory}
            placeholder="例如：D:\教学资料\课件"
            disabled={busy}
            onChange={(event) => setForm({ ...form, directory: event.target.value })}
          />
        </Field>
        <div className="settings-actions">
          <Button icon="folder-open" disabled={busy} onClick={() => void pickFolder()}>
            选择目录
          </Button>
        </div>
        <label className="settings-switch">
          <input type="checkbox" role="switch" checked={form.startup} disabled={busy} onChange={(event) => setForm({ ...form, startup: event.target.checked })} />
          <span>
            <strong>开机启动</strong>
            <span className="settings-muted">随 Windows 登录自动启动；修改后需保存设置</span>
          </span>
        </label>
        <label className="settings-switch">
          <input
            type="checkbox"
            role="switch"
            checked={form.notifications}
            disabled={busy}
            onChange={(event) => setForm({ ...form, notifications: event.target.checked })}
          />
          <span>
            <strong>消息提示</strong>
            <span className="settings-muted">上传完成或同步失败时通知我；修改后需保存设置</span>
          </span>
        </label>
      </section>

      <section className="settings-section settings-danger" aria-labelledby="settings-danger">
        <header className="settings-head">
          <h2 id="settings-danger">危险操作</h2>
        </header>
        <p>注销会撤回本人课件并退出全部班级，操作无法恢复。</p>
        <div className="settings-actions">
          <Button variant="danger" onClick={() => open('delete')}>
            注销账号
          </Button>
        </div>
      </section>

      <footer className="settings-version">
        <span>Orvane · {__ORVANE_VERSION__}</span>
        <Button variant="ghost" onClick={() => app.showModal({ type: 'update' })}>
          检查更新
        </Button>
      </footer>

      {dialog != null ? (
        <AccountDialog
          key={`${dialog.type}:${dialog.device?.id ?? ''}`}
          app={app}
          type={dialog.type}
          device={dialog.device}
          devices={devices}
          setDevices={setDevices}
          setBound={setBound}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </section>
  );
}
