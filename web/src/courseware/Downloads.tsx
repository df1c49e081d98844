// The download tasks view ("下载任务"): the class's transfers by state, each with its progress,
// failure reason and the buttons to open, pause, retry, update or continue; "继续全部" starts
// every waiting, paused or failed one.
import { useState } from 'react';
import type { ViewProps } from '../app/registry';
import type { CoursewareFile } from '../data/service-records';
import { Button } from '../ui/Button';
import { EmptyState } from '../ui/EmptyState';
import { Icon } from '../ui/Icon';
import { StatusBadge } from '../ui/StatusBadge';
import { ProgressBar } from './Library';
import { classItems, inTaskTab, resumableItems, showsProgressBar, sizeLine, taskActions, versionText, type TaskTab } from './library-rules';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';
import './courseware.css';

const k_tabs: readonly (readonly [TaskTab, string])[] = [
  ['all', '全部任务'],
  ['active', '进行中'],
  ['done', '已完成'],
  ['failed', '下载失败'],
];
const k_offline_hint = '网络恢复后可继续下载';

export function DownloadsView({ app }: ViewProps) {
  const [tab, setTab] = useState<TaskTab>('all');
  const items = classItems(app.files, app.classroom?.id);
  const shown = items.filter((item) => inTaskTab(item, tab));
  const resumable = resumableItems(items);
  return (
    <div className="downloads">
      <div className="library-toolbar">
        <div className="segmented" role="tablist" aria-label="任务范围">
          {k_tabs.map(([value, label]) => (
            <button key={value} type="button" role="tab" aria-selected={tab === value} className={tab === value ? 'segment is-active' : 'segment'} onClick={() => setTab(value)}>
              {label}
              <span className="segment-count">{items.filter((item) => inTaskTab(item, value)).length}</span>
            </button>
          ))}
        </div>
        <div className="downloads-resume">
          <span className="downloads-hint">{app.online ? '继续等待、暂停或失败的任务' : k_offline_hint}</span>
          <Button
            variant="primary"
            icon="play"
            disabled={!app.online || resumable.length === 0}
            onClick={() => {
              for (const item of resumable) void app.downloadFile(item);
            }}
          >
            继续全部
          </Button>
        </div>
      </div>
      {shown.length === 0 ? (
        <EmptyState title="这里还没有下载任务" description="符合条件的任务会显示在这里。" icon="download" />
      ) : (
        <ul className="task-list">
          {shown.map((item) => (
            <TaskRow key={item.id} item={item} online={app.online} app={app} />
          ))}
        </ul>
      )}
      <p className="downloads-note">下载与校验均在后台进行，不影响打开已下载课件。网络中断后，将在网络恢复后自动继续。</p>
    </div>
  );
}

function TaskRow({ item, online, app }: { readonly item: CoursewareFile; readonly online: boolean; readonly app: ViewProps['app'] }) {
  const [unfolded, setUnfolded] = useState(false);
  const message = shownFailure(item.downloadErrorMessage ?? '', '');
  return (
    <li className="task-row" data-status={item.status}>
      <span className="task-icon">
        <Icon name="file-text" size={22} />
      </span>
      <div className="task-main">
        <div className="task-title">{shownText(item.title)}</div>
        <div className="task-sub">
          {versionText(item)} · {shownText(item.teacher)}
        </div>
        <div className="task-size">{sizeLine(item)}</div>
        {item.status === 'failed' && message !== '' ? (
          <div className="task-failure">
            <button type="button" className="link-button" aria-expanded={unfolded} onClick={() => setUnfolded(!unfolded)}>
              查看失败原因
            </button>
            {unfolded ? <p className="task-failure-text">{message}</p> : null}
          </div>
        ) : null}
        {showsProgressBar(item) ? <ProgressBar value={item.progress} /> : null}
      </div>
      <StatusBadge status={item.status} progress={item.progress} cacheCheckFailed={item.cacheCheckFailed} />
      <div className="task-actions">
        {taskActions(item, online).map((action) => {
          if (action.kind === 'open') {
            return (
              <Button key="open" icon="folder-open" onClick={() => app.showModal({ type: 'open', payload: item })}>
                {action.label}
              </Button>
            );
          }
          if (action.kind === 'pause') {
            return (
              <Button key="pause" icon="pause" onClick={() => void app.pauseDownload(item)}>
                暂停
              </Button>
            );
          }
          if (action.kind === 'verifying') {
            return (
              <Button key="verifying" loading disabled>
                校验中
              </Button>
            );
          }
          return (
            <Button key="start" icon="play" disabled={action.disabled} title={action.disabled ? k_offline_hint : undefined} onClick={() => void app.downloadFile(item)}>
              {action.label}
            </Button>
          );
        })}
      </div>
    </li>
  );
}
