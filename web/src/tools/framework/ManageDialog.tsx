// The management dialog of one tool: details, install, enable, disable, uninstall and clear
// data, with the classroom administrator's password on the classroom computer (never for an
// install) and the typed name before a clear.
import { useContext, useState, type FormEvent } from 'react';
import type { AppObject } from '../../app/app-object';
import { LazyModulesContext } from '../../app/lazy-modules';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { Icon } from '../../ui/Icon';
import { PasswordInput } from '../../ui/PasswordInput';
import { saveDataFile } from '../../ui/save-file';
import { catalogEntry, k_permissions } from './catalog';
import { k_package_type, officialManifest, packageFileName, packageText, type PluginManifest } from './package';
import { loadToolPage } from './pages';
import type { Plugins } from './plugins';
import { shownFailure } from '../../ui/redact';

export type ManageOperation = 'details' | 'install' | 'enable' | 'disable' | 'uninstall' | 'clear';

export interface ManageTarget {
  readonly toolId: string;
  readonly operation: ManageOperation;
  // A validated package chosen from a file.
  readonly package?: PluginManifest;
}

export const k_msg_type_name = '请准确输入插件名称后再清除。';

const k_labels: Readonly<Record<ManageOperation, string>> = {
  details: '插件详情',
  install: '安装插件',
  enable: '启用插件',
  disable: '停用插件',
  uninstall: '卸载插件',
  clear: '清除插件数据',
};

function failureText(error: unknown): string {
  return shownFailure(error);
}

export interface ManageDialogProps {
  readonly app: AppObject;
  readonly target: ManageTarget;
  readonly onTarget: (target: ManageTarget) => void;
  readonly onInstalled: () => void;
  readonly onClose: () => void;
}

export function ManageDialog({ app, target, onTarget, onInstalled, onClose }: ManageDialogProps) {
  const plugins = app.plugins as Plugins;
  const modules = useContext(LazyModulesContext);
  const entry = catalogEntry(target.toolId);
  const [password, setPassword] = useState('');
  const [typedName, setTypedName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  if (entry == null) return null;
  const { operation } = target;
  const label = k_labels[operation];
  const record = plugins.installed[entry.id];
  const classroom = app.mode === 'classroom';
  const fromFile = target.package != null;
  const subtitle = fromFile ? '从文件安装' : `Orvane官方 · v${entry.version} · ${classroom ? '教室端本机' : '教师端本机'}`;
  const needsPassword = classroom && operation !== 'install' && operation !== 'details';
  const nameMatches = typedName === entry.name;
  const danger = operation === 'disable' || operation === 'uninstall' || operation === 'clear';

  const switchTo = (next: ManageOperation) => {
    setError('');
    setPassword('');
    setTypedName('');
    onTarget({ toolId: entry.id, operation: next });
  };

  const text = (() => {
    switch (operation) {
      case 'details':
        return entry.description;
      case 'install':
        return `${entry.description}${classroom ? '安装后可手动固定到侧栏。' : '安装后即可整理自己的教学安排。资料保存在教师本机，不会发送给教室或其他教师。'}`;
      case 'enable':
        return '启用后可以重新打开工具，之前保存的资料继续保留。';
      case 'disable':
        return '停用后关闭工具入口并取消固定，本机资料保留。';
      case 'uninstall':
        return '从本机移除插件入口，保留本机资料。重新安装后可以继续使用；其他设备不受影响。';
      case 'clear':
        if (!classroom) return `清除当前教师在本机保存的全部${entry.name}资料，不能撤销。其他工具、其他教师与教室数据不受影响。`;
        return entry.id === 'classroom.timer'
          ? '清除当前教室的本机计时设置和进度，恢复默认时长。不能撤销。'
          : '清除当前教室在本机保存的抽取设置与历史，不能撤销。共享学生名单不受影响。';
    }
  })();

  const run = async () => {
    if (operation === 'clear' && !nameMatches) {
      setError(k_msg_type_name);
      return;
    }
    setBusy(true);
    setError('');
    try {
      if (operation === 'install') {
        await loadToolPage(entry.id, app.mode, modules);
        await plugins.manage(entry.id, 'install', '', target.package ?? officialManifest(entry.id));
        app.notify(`${entry.name}已安装，可打开使用`, 'success');
        onInstalled();
      } else if (operation === 'clear') {
        await plugins.clearData(entry.id, password);
        app.notify(`${label}成功`, 'success');
      } else {
        await plugins.manage(entry.id, operation, password);
        app.notify(operation === 'uninstall' ? '插件已卸载，本机资料已保留' : `${label}成功`, 'success');
      }
      onClose();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy) void run();
  };

  const exportPackage = () => {
    try {
      saveDataFile(new Blob([packageText(officialManifest(entry.id))], { type: k_package_type }), packageFileName(entry));
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const footer =
    operation === 'details' ? (
      <>
        <Button icon="download" onClick={exportPackage}>
          保存离线配置包
        </Button>
        {record != null ? (
          <Button variant="primary" onClick={onClose}>
            完成
          </Button>
        ) : (
          <Button variant="primary" onClick={() => switchTo('install')}>
            安装插件
          </Button>
        )}
      </>
    ) : (
      <>
        <Button onClick={onClose} disabled={busy}>
          取消
        </Button>
        <Button
          type="submit"
          form="tool-manage-form"
          variant={danger ? 'danger' : 'primary'}
          disabled={busy || (operation === 'clear' && !nameMatches)}
        >
          {busy ? '正在处理…' : label}
        </Button>
      </>
    );

  return (
    <Dialog title={`${entry.name} · ${label}`} subtitle={subtitle} onClose={busy ? undefined : onClose} footer={footer}>
      <form id="tool-manage-form" className="tool-manage" onSubmit={onSubmit}>
        <p className="tool-manage-text">{text}</p>
        {operation === 'details' || operation === 'install' ? (
          <>
            <h4 className="tool-manage-heading">这个插件将使用</h4>
            <ul className="tool-permissions">
              {entry.permissions.map((name) => {
                const permission = k_permissions[name];
                if (permission == null) return null;
                return (
                  <li key={name}>
                    <Icon name={permission.icon} size={18} />
                    <div>
                      <strong>{permission.title}</strong>
                      <span>{permission.line}</span>
                    </div>
                  </li>
                );
              })}
            </ul>
            <p className="tool-manage-note">当前安装的是软件内置的官方组件；本地配置包用于识别插件和版本，不包含外部程序代码。</p>
          </>
        ) : null}
        {operation === 'details' && record != null ? (
          <div className="tool-manage-switches">
            {record.enabled === true ? (
              <Button variant="danger" onClick={() => switchTo('disable')}>
                停用插件
              </Button>
            ) : (
              <Button onClick={() => switchTo('enable')}>启用插件</Button>
            )}
            <Button variant="danger" onClick={() => switchTo('uninstall')}>
              卸载插件
            </Button>
            <button type="button" className="tool-manage-link" onClick={() => switchTo('clear')}>
              清除本机插件数据
            </button>
          </div>
        ) : null}
        {needsPassword ? (
          <Field label="教室管理密码" hint="停用、启用、卸载和清除数据需要验证，安装和日常使用无需输入。">
            <PasswordInput placeholder="验证后更改本机插件" autoComplete="off" value={password} onChange={(event) => setPassword(event.currentTarget.value)} />
          </Field>
        ) : null}
        {operation === 'clear' ? (
          <Field label={`输入“${entry.name}”确认清除`}>
            <input type="text" value={typedName} onChange={(event) => setTypedName(event.currentTarget.value)} />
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
