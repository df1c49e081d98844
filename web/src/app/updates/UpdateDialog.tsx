// "软件更新": the version, what the background task is doing, the manual installation when the
// task cannot do it, the release and the way updates work. Opened from the sidebar's version
// entry, the teacher settings and the start-up offer.
import type { DialogProps } from '../registry';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Icon } from '../../ui/Icon';
import {
  footerChoice,
  isRepairAvailable,
  k_repair_heading,
  k_repair_instructions,
  k_update_way,
  repairReasonText,
  resultCode,
  statusIcon,
  statusText,
  statusTitle,
  timeText,
} from './dialog-rules';
import { asUpdatesHandle } from './useUpdates';
import { hasUpdate } from '../../data/update-engine';
import './updates.css';

export function UpdateDialog({ app, onClose }: DialogProps) {
  const updates = asUpdatesHandle(app.updates);
  if (updates == null) return null;
  const { state, actionError, exiting, checking } = updates;
  const footer = footerChoice(state);
  const icon = statusIcon(state.status);
  const update = hasUpdate(state);
  const code = resultCode(state.repair?.lastResult);
  const record = state.nativeStatus;
  return (
    <Dialog
      title="软件更新"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{footer.closeLabel}</Button>
          {footer.exitLabel != null ? (
            <Button variant="primary" icon="log-out" loading={exiting} onClick={() => void updates.exitForUpdate()}>
              {footer.exitLabel}
            </Button>
          ) : (
            <Button
              variant="primary"
              icon="refresh-cw"
              loading={checking}
              disabled={footer.checkDisabled}
              onClick={() => void updates.runAction('check')}
            >
              {footer.checkLabel}
            </Button>
          )}
        </>
      }
    >
      <div className="update-version">
        <span>
          当前版本 <strong>{state.currentVersion}</strong>
        </span>
        <span className="update-platform">Windows 桌面版</span>
      </div>
      <section className={`update-status update-status-${state.status}`} aria-live="polite">
        <Icon name={icon} size={22} className={icon === 'loader-circle' ? 'icon-spin' : undefined} />
        <div>
          <h3 className="update-status-title">{statusTitle(state)}</h3>
          <p className="update-status-text">{statusText(state)}</p>
        </div>
      </section>
      {state.status === 'error' && state.message !== '' ? (
        <details className="update-details">
          <summary>查看失败原因</summary>
          <p>{state.message}</p>
          {state.detail !== '' && state.detail !== state.message ? <p className="update-detail">{state.detail}</p> : null}
        </details>
      ) : null}
      {state.repair != null ? (
        <section className="update-repair">
          <h3>{k_repair_heading}</h3>
          <p>{repairReasonText(state.repair.reason)}</p>
          <p>{k_repair_instructions}</p>
          {code != null ? <p className="update-code">任务结果代码：{code}</p> : null}
          <Button icon="download" onClick={() => void updates.runAction('download')}>
            下载最新安装包
          </Button>
        </section>
      ) : null}
      {update && state.release != null ? (
        <section className="update-release">
          <p>
            {isRepairAvailable(state) || state.release.repair === true ? '修复版本' : '新版本'} <strong>{state.release.version}</strong>
          </p>
          {state.release.notes !== '' ? (
            <details className="update-details">
              <summary>查看更新内容</summary>
              <p className="update-notes">{state.release.notes}</p>
            </details>
          ) : null}
        </section>
      ) : null}
      <details className="update-details">
        <summary>更新方式与检查记录</summary>
        <p>{k_update_way}</p>
        <p>上次检查：{timeText(state.checkedAt)}</p>
        <p>
          后台状态：{record?.version ?? '版本未记录'} · {timeText(record?.updatedAt)}
        </p>
        {state.statusReadError !== '' ? <p className="update-detail">{state.statusReadError}</p> : null}
      </details>
      {actionError !== '' ? (
        <p className="form-error update-error" role="alert">
          {actionError}
        </p>
      ) : null}
    </Dialog>
  );
}
