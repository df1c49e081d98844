// The classroom computer's management page ("教室管理"), opened with the class's administrator
// password. The password and the recovery code live in this page's memory only: they are
// forgotten when the page is locked, reset or left, and never reach any store.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { isCancellation } from '../../api/errors';
import type { ViewProps } from '../../app/registry';
import { copyClassInfo } from '../../classes/class-info';
import { setClassroomAutostart } from '../../desktop/classroom-autostart';
import { emptySchoolState } from '../../data/school-state';
import type { BoundClassroomRecord } from '../../data/service-records';
import { readAutostartStatus, readCoursewareCacheUsage } from '../../native/bridge';
import { removeQuietly } from '../../storage/facade';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { PasswordInput } from '../../ui/PasswordInput';
import { shownFailure } from '../../ui/redact';
import { saveTextFile } from '../../ui/text-file';
import { k_cache_limit_key } from '../../identity/runtime';
import { CacheLimitChanger, k_default_limit_gb, type CacheLimitDeps } from './cache-limit';
import { ManagementDialog, type ManagementDialogType } from './ManagementDialog';
import {
  autostartUnreadable,
  classInfoLines,
  initialOf,
  k_class_name_limit,
  k_destroyed_keys,
  k_masked_code,
  k_msg_autostart_not_saved,
  k_msg_autostart_off,
  k_msg_autostart_on,
  k_msg_code_saved,
  k_msg_destroyed,
  k_msg_dialog_failed,
  k_msg_name_empty,
  k_msg_name_saved,
  k_msg_rename_offline,
  k_msg_reset_done,
  k_msg_unlock_failed,
  k_tabs,
  megabytesText,
  recoveryFile,
  teachersOf,
  usagePercent,
  usageText,
  type ClassroomTeacher,
  type ManagementTab,
} from './management-rules';
import { shownText } from '../../ui/shown-text';
import '../../teacher/settings/settings.css';
import './management.css';

type ClassroomWithTeachers = BoundClassroomRecord & { readonly teachers?: readonly ClassroomTeacher[] };

interface OpenDialog {
  readonly type: ManagementDialogType;
  readonly teacher: ClassroomTeacher | null;
}

function failureMessage(failure: unknown, fallback: string): string {
  return shownFailure(failure, fallback);
}

// The change of the cache limit lives as long as the page; its busy flag is read as a store.
function useCacheLimitChanger(deps: Omit<CacheLimitDeps, 'onBusy'>) {
  const listeners = useRef(new Set<() => void>());
  const changer = useMemo(
    () =>
      new CacheLimitChanger({
        ...deps,
        onBusy: () => {
          for (const listener of listeners.current) listener();
        },
      }),
    // The deps read the page's latest values through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const busy = useSyncExternalStore(
    (listener) => {
      listeners.current.add(listener);
      return () => listeners.current.delete(listener);
    },
    () => changer.busy,
  );
  return { changer, busy };
}

export function ManagementView({ app }: ViewProps) {
  const classroom = app.classroom as ClassroomWithTeachers | null;
  const [adminPassword, setAdminPassword] = useState<string | null>(null);
  const [gatePassword, setGatePassword] = useState('');
  const [gateError, setGateError] = useState('');
  const [unlocking, setUnlocking] = useState(false);
  const [tab, setTab] = useState<ManagementTab>('info');
  const [name, setName] = useState(shownText(classroom?.name));
  const [savingName, setSavingName] = useState(false);
  const [code, setCode] = useState('');
  const [autostart, setAutostart] = useState<boolean | null>(null);
  // Why the last read of the autostart state failed; the switch then offers another read.
  const [autostartFailure, setAutostartFailure] = useState('');
  const [autostartReads, setAutostartReads] = useState(0);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [limitText, setLimitText] = useState(String(classroom?.cacheLimit ?? k_default_limit_gb));
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const latest = useRef(app);
  latest.current = app;
  const mounted = useRef(true);
  const epoch = `${classroom?.id ?? ''}|${app.mode}|${app.setupStep ?? ''}|${app.runtime.identityRevision}|${String(app.runtime.authenticated)}`;
  const epochRef = useRef(epoch);
  epochRef.current = epoch;

  const { changer, busy: limitBusy } = useCacheLimitChanger({
    hasActiveDownloads: () => latest.current.hasActiveCacheDownloads(),
    readUsage: () => readCoursewareCacheUsage(),
    record: () => latest.current.classroom,
    setRecord: (record) => latest.current.setClassroom(record),
    writeStoredLimit: (limit) => latest.current.storage.setItem(k_cache_limit_key, JSON.stringify(limit)),
    notify: (message) => latest.current.notify(message),
  });

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      changer.cancel();
    };
  }, [changer]);

  useEffect(() => {
    changer.confirm();
  }, [changer, classroom?.id, classroom?.cacheLimit, limitBusy, epoch]);

  useEffect(() => {
    setName(shownText(classroom?.name));
  }, [classroom?.name]);
  useEffect(() => {
    setLimitText(String(classroom?.cacheLimit ?? k_default_limit_gb));
  }, [classroom?.cacheLimit]);

  const unlocked = adminPassword != null;
  useEffect(() => {
    if (!unlocked) return;
    let live = true;
    readAutostartStatus().then(
      (status) => {
        if (live) setAutostart(status?.enabled === true);
      },
      (failure) => {
        if (!live) return;
        const shown = autostartUnreadable(failure);
        setAutostartFailure(shown);
        latest.current.notify(shown, 'failure');
      },
    );
    return () => {
      live = false;
    };
  }, [unlocked, autostartReads]);

  const readAutostartAgain = () => {
    setAutostartFailure('');
    setAutostartReads((reads) => reads + 1);
  };

  const lock = () => {
    setAdminPassword(null);
    setCode('');
    setGatePassword('');
    setAutostart(null);
    setAutostartFailure('');
  };

  if (classroom == null) {
    return (
      <section className="settings-page management-page" aria-label="教室管理">
        <section className="settings-section">
          <h2>尚未绑定班级</h2>
          <p className="settings-muted">请先在教室端完成班级创建。</p>
          <div className="settings-actions">
            <Button variant="primary" onClick={() => app.setSetupStep('mode')}>
              进入首次设置
            </Button>
          </div>
        </section>
      </section>
    );
  }

  const unlock = async () => {
    if (unlocking) return;
    const typed = gatePassword;
    const start = epochRef.current;
    setUnlocking(true);
    setGateError('');
    try {
      await app.api.verifyClassroomAdmin(typed);
      const teachers = teachersOf(await app.api.listClassroomTeachers());
      if (!mounted.current || epochRef.current !== start) return;
      latest.current.setClassroom((current) => (current != null && current.id === classroom.id ? ({ ...current, teachers } as BoundClassroomRecord) : current));
      setAdminPassword(typed);
      setGatePassword('');
    } catch (failure) {
      if (mounted.current && !isCancellation(failure)) setGateError(failureMessage(failure, k_msg_unlock_failed));
    } finally {
      if (mounted.current) setUnlocking(false);
    }
  };

  const dialogView =
    dialog != null ? (
      <ManagementDialog
        app={app}
        type={dialog.type}
        teacher={dialog.teacher}
        adminPassword={adminPassword ?? ''}
        onClose={() => setDialog(null)}
        onRemoved={(teacherId) =>
          app.setClassroom((current) =>
            current == null
              ? current
              : ({ ...current, teachers: ((current as ClassroomWithTeachers).teachers ?? []).filter((item) => item.id !== teacherId) } as BoundClassroomRecord),
          )
        }
        onCode={setCode}
        onReset={() => {
          lock();
          app.setSetupStep('mode');
          app.notify(k_msg_reset_done, 'success');
        }}
        onDestroyed={async () => {
          await app.runtime.clear('classroom').catch(() => {});
          app.school.replaceState(emptySchoolState());
          for (const key of k_destroyed_keys) removeQuietly(app.storage, key);
          await app.storage.flush().catch(() => {});
          app.setClassroom(null);
          app.setClasses([]);
          app.setFiles([]);
          lock();
          app.setSetupStep('mode');
          app.notify(k_msg_destroyed);
        }}
      />
    ) : null;

  if (!unlocked) {
    return (
      <section className="settings-page management-page" aria-label="教室管理">
        <form
          className="settings-section management-gate"
          onSubmit={(event) => {
            event.preventDefault();
            void unlock();
          }}
        >
          <h2>请输入教室管理密码</h2>
          <Field label="管理密码" error={gateError}>
            <PasswordInput
              value={gatePassword}
              placeholder="输入创建班级时设置的密码"
              autoComplete="off"
              disabled={unlocking}
              onChange={(event) => setGatePassword(event.target.value)}
            />
          </Field>
          <div className="settings-actions">
            <Button type="submit" variant="primary" loading={unlocking}>
              验证并进入
            </Button>
            <Button
              variant="ghost"
              onClick={() => {
                setTab('safety');
                setDialog({ type: 'restore', teacher: null });
              }}
            >
              需要迁移或恢复当前班级
            </Button>
          </div>
        </form>
        {dialogView}
      </section>
    );
  }

  const saveName = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      app.notify(k_msg_name_empty);
      return;
    }
    if (!app.online) {
      app.notify(k_msg_rename_offline);
      return;
    }
    setSavingName(true);
    try {
      await app.api.updateClassroom(trimmed, adminPassword);
      if (!mounted.current) return;
      app.setClassroom((current) => (current != null && current.id === classroom.id ? { ...current, name: trimmed } : current));
      app.setClasses((classes) => classes.map((item) => (item.id === classroom.id ? { ...item, name: trimmed } : item)));
      app.notify(k_msg_name_saved, 'success');
    } catch (failure) {
      if (!isCancellation(failure)) app.notify(failureMessage(failure, k_msg_dialog_failed));
    } finally {
      if (mounted.current) setSavingName(false);
    }
  };

  const switchAutostart = async () => {
    if (autostart == null || autostartBusy) return;
    setAutostartBusy(true);
    try {
      const enabled = await setClassroomAutostart(!autostart);
      if (!mounted.current) return;
      setAutostart(enabled);
      app.notify(enabled ? k_msg_autostart_on : k_msg_autostart_off, 'success');
    } catch {
      app.notify(k_msg_autostart_not_saved, 'failure');
    } finally {
      if (mounted.current) setAutostartBusy(false);
    }
  };

  const teachers = classroom.teachers ?? [];
  const details = { name: shownText(classroom.name), number: shownText(classroom.number) };
  const usage = app.cacheUsage;
  const limitGb = classroom.cacheLimit ?? k_default_limit_gb;
  const nameUnchanged = name.trim() === shownText(classroom.name) || name.trim() === '';
  const startedEpoch = epoch;
  const active = () => mounted.current && epochRef.current === startedEpoch && latest.current.runtime.authenticated !== false;

  return (
    <section className="settings-page management-page" aria-label="教室管理">
      <header className="management-head">
        <div role="tablist" className="management-tabs">
          {k_tabs.map((item) => (
            <button
              key={item.id}
              type="button"
              role="tab"
              aria-selected={tab === item.id}
              className={tab === item.id ? 'management-tab is-active' : 'management-tab'}
              onClick={() => setTab(item.id)}
            >
              {item.label}
            </button>
          ))}
        </div>
        <Button icon="lock" onClick={lock}>
          锁定管理页面
        </Button>
      </header>
      <p className="settings-muted">
        <strong>当前班级</strong> 本机同时连接一个班级；可在安全与恢复中使用管理密码更换，旧班资料保留。
      </p>

      {tab === 'info' ? (
        <section className="settings-section" aria-label="班级信息">
          <Field label="班级名称">
            <input value={name} maxLength={k_class_name_limit} disabled={savingName} onChange={(event) => setName(event.target.value)} />
          </Field>
          <div className="settings-actions">
            <Button variant="primary" loading={savingName} disabled={nameUnchanged} onClick={() => void saveName()}>
              {savingName ? '保存中…' : nameUnchanged ? '已保存' : '保存'}
            </Button>
          </div>
          <div className="management-row">
            <span>
              <strong>唯一班级号</strong> <span className="settings-muted">创建后固定，不可修改</span>
            </span>
            <code>{shownText(classroom.number)}</code>
            <Button icon="copy" onClick={() => void copyClassInfo(details, ({ name, number }) => classInfoLines(name, number).join('\n'), app.notify)}>
              复制
            </Button>
          </div>
          <div className="management-row">
            <span>
              <strong>教师加入密码</strong> <span className="settings-muted">仅用于教师加入，不是管理密码</span>
            </span>
            <code>••••••</code>
            <Button onClick={() => setDialog({ type: 'join-password', teacher: null })}>修改密码</Button>
          </div>
          <div className="management-row">
            <span>
              <strong>当前设备</strong> <span className="settings-muted">教室 Windows 主设备</span>
            </span>
            <span className="badge badge-ready">已连接</span>
          </div>
          <p className="settings-muted">修改加入密码后，请将新密码提供给还未加入的教师。已经加入的教师可以继续使用。</p>
        </section>
      ) : null}

      {tab === 'teachers' ? (
        <section className="settings-section" aria-label="已加入教师">
          <div className="settings-head">
            <span>共 {teachers.length} 位教师</span>
            <Button
              icon="copy"
              onClick={() => void copyClassInfo(details, ({ name, number }) => [...classInfoLines(name, number), '请向教室管理员单独索取教师加入密码。'].join('\n'), app.notify)}
            >
              复制班级信息
            </Button>
          </div>
          {teachers.length === 0 ? (
            <div className="empty-state">
              <p className="empty-state-title">还没有教师加入</p>
              <p className="empty-state-text">将班级号和教师加入密码分享给任课教师即可。</p>
            </div>
          ) : (
            <table className="data-table">
              <thead>
                <tr>
                  <th scope="col">教师</th>
                  <th scope="col">任教学科</th>
                  <th scope="col">权限</th>
                  <th scope="col">操作</th>
                </tr>
              </thead>
              <tbody>
                {teachers.map((teacher) => (
                  <tr key={teacher.id} data-teacher-id={teacher.id}>
                    <td>
                      <span className="management-initial" aria-hidden="true">
                        {initialOf(teacher.name)}
                      </span>{' '}
                      {teacher.name}
                    </td>
                    <td>{teacher.subject}</td>
                    <td>任课教师</td>
                    <td>
                      <Button variant="ghost" onClick={() => setDialog({ type: 'remove', teacher })}>
                        移除
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      ) : null}

      {tab === 'storage' ? (
        <section className="settings-section" aria-label="存储与缓存">
          <p className="management-usage">
            <strong>{usageText(usage, limitGb)}</strong> · {app.cacheEntries.length} 份当前班级本地课件
          </p>
          <p className="settings-muted">物理占用包含本机保留的其他班级缓存；此处仅列出当前班级文件。</p>
          {usage != null && usage.partialBytes > 0 ? (
            <p className="settings-muted">断点文件 {megabytesText(usage.partialBytes)} MB，包含在占用空间中。</p>
          ) : null}
          {usage != null && (usage.quarantinePaths?.length ?? 0) > 0 ? (
            <details className="management-quarantine">
              <summary>已隔离异常课件副本（{usage.quarantinePaths?.length}）</summary>
              <p className="settings-muted">
                这些文件可能损坏或被修改，已保留而非删除，不会自动清理。可通过资源管理器按下列路径检查和恢复；隔离副本仍计入本机空间。
              </p>
              <ul>
                {usage.quarantinePaths?.map((path) => (
                  <li key={path}>
                    <code>{path}</code>
                  </li>
                ))}
              </ul>
            </details>
          ) : null}
          {usage != null ? (
            <div className="storage-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(usagePercent(usage, limitGb))}>
              <span style={{ width: `${usagePercent(usage, limitGb)}%` }} />
            </div>
          ) : (
            <p className="settings-muted">本机物理占用尚未核验；下调前需重新核验，请重新同步后尝试。</p>
          )}
          <form
            className="management-limit"
            onSubmit={(event) => {
              event.preventDefault();
              void changer.change(limitText, active);
            }}
          >
            <Field label="本地缓存上限" hint="建议保留足够空间，容纳近期教学课件">
              <input type="number" min={1} max={200} step={1} value={limitText} disabled={limitBusy} onChange={(event) => setLimitText(event.target.value)} />
            </Field>
            <span>GB</span>
            <Button type="submit" variant="primary" disabled={limitBusy}>
              {limitBusy ? '核验并保存中' : '保存'}
            </Button>
          </form>
          <p className="settings-muted">空间不足时会先清理不再使用的旧版本；当前课件和更新期间仍可打开的旧版本不会自动删除。</p>
          <p className="settings-muted">
            <strong>本地保存位置</strong> 课件保存在当前 Windows 用户的应用数据目录，由软件统一校验和管理。
          </p>
        </section>
      ) : null}

      {tab === 'startup' ? (
        <section className="settings-section" aria-label="运行设置">
          <div className="management-row">
            <span>
              <strong>开机启动</strong> <span className="settings-muted">当前 Windows 用户登录后自动启动，软件将在系统托盘运行。</span>
            </span>
            {autostartFailure !== '' ? (
              <Button onClick={readAutostartAgain}>重新读取</Button>
            ) : (
              <Button loading={autostartBusy} disabled={autostart == null} onClick={() => void switchAutostart()}>
                {autostart == null ? '读取中' : autostart ? '已开启' : '已关闭'}
              </Button>
            )}
          </div>
          {autostartFailure !== '' ? (
            <p className="form-error" role="alert">
              {autostartFailure}
            </p>
          ) : null}
          <p className="settings-muted">关闭窗口后仍接收课件和呼叫；需要完全退出时，请使用系统托盘的“退出软件”。</p>
        </section>
      ) : null}

      {tab === 'safety' ? (
        <section className="settings-section" aria-label="安全与恢复">
          <div className="management-row">
            <span>
              <strong>班级恢复码</strong> <span className="settings-muted">换机或重装时使用，请勿提供给普通教师或学生</span>
            </span>
            <code data-recovery-code={code !== '' ? 'shown' : 'hidden'}>{code !== '' ? code : k_masked_code}</code>
            {code !== '' ? (
              <>
                <Button onClick={() => setCode('')}>隐藏</Button>
                <Button
                  icon="download"
                  onClick={() => {
                    const file = recoveryFile(shownText(classroom.name), shownText(classroom.number), code);
                    void saveTextFile(file.fileName, file.text).then(() => app.notify(k_msg_code_saved, 'success'));
                  }}
                >
                  保存恢复码
                </Button>
              </>
            ) : (
              <Button onClick={() => setDialog({ type: 'recovery', teacher: null })}>验证查看</Button>
            )}
          </div>
          <div className="management-row">
            <span>
              <strong>迁移到新教室电脑</strong> <span className="settings-muted">保存迁移信息，在新电脑上恢复当前班级</span>
            </span>
            <Button onClick={() => setDialog({ type: 'migrate', teacher: null })}>准备迁移</Button>
          </div>
          <div className="management-row">
            <span>
              <strong>恢复当前班级</strong> <span className="settings-muted">使用恢复码校验当前班级身份</span>
            </span>
            <Button onClick={() => setDialog({ type: 'restore', teacher: null })}>恢复班级</Button>
          </div>
          <div className="management-row">
            <span>
              <strong>更换班级</strong> <span className="settings-muted">解除本机绑定，再创建或恢复其他班级。旧班全部资料保留，不会销毁。</span>
            </span>
            <Button onClick={() => app.setSetupStep('release-binding')}>更换班级</Button>
          </div>
          <div className="management-row settings-danger">
            <span>
              <strong>退出与重置教室端</strong> <span className="settings-muted">退出本机工作区，原班级绑定仍保留。</span>
              <span className="settings-muted">如需切换到另一个班级，请使用上方“更换班级”。</span>
            </span>
            <Button variant="danger" onClick={() => setDialog({ type: 'reset', teacher: null })}>
              重置教室端
            </Button>
          </div>
          <div className="management-row settings-danger">
            <span>
              <strong>停用并销毁班级资料</strong>{' '}
              <span className="settings-muted">教学用途已结束时使用。删除名单、历史和通知，撤销全部成员与教室绑定，无法恢复。</span>
            </span>
            <Button variant="danger" onClick={() => setDialog({ type: 'destroy', teacher: null })}>
              销毁班级
            </Button>
          </div>
        </section>
      ) : null}
      {dialogView}
    </section>
  );
}
