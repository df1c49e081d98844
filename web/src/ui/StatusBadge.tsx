// The courseware download status as a small badge: icon, label and tone.
import { Icon } from './Icon';

export type BadgeTone = 'ready' | 'pending' | 'muted' | 'error';

interface StatusLook {
  readonly label: string;
  readonly icon: string;
  readonly tone: BadgeTone;
}

export const k_status_looks: Readonly<Record<string, StatusLook>> = {
  ready: { label: '已下载', icon: 'circle-check', tone: 'ready' },
  queued: { label: '等待下载', icon: 'clock-3', tone: 'muted' },
  downloading: { label: '正在下载', icon: 'arrow-down-to-line', tone: 'pending' },
  verifying: { label: '正在校验', icon: 'scan-line', tone: 'pending' },
  failed: { label: '下载失败', icon: 'circle-alert', tone: 'error' },
  offline: { label: '离线等待', icon: 'wifi-off', tone: 'muted' },
  paused: { label: '已暂停', icon: 'pause', tone: 'muted' },
  update: { label: '有新版本', icon: 'refresh-cw', tone: 'pending' },
  expired: { label: '中转已结束', icon: 'clock-3', tone: 'muted' },
  evicted: { label: '已清理', icon: 'archive-x', tone: 'muted' },
};

export const k_cache_check_failed_title = '缓存暂时无法核验，请稍后同步课件；打开时仍会检查本机文件。';

export function statusLook(status: string): StatusLook {
  return (Object.hasOwn(k_status_looks, status) ? k_status_looks[status] : undefined) ?? k_status_looks.queued!;
}

export interface StatusBadgeProps {
  readonly status: string;
  readonly progress?: number;
  readonly cacheCheckFailed?: boolean;
}

export function StatusBadge({ status, progress = 0, cacheCheckFailed = false }: StatusBadgeProps) {
  if (cacheCheckFailed) {
    return (
      <span className="badge badge-pending" title={k_cache_check_failed_title}>
        <Icon name="circle-alert" size={14} />
        缓存待核验
      </span>
    );
  }
  const look = statusLook(status);
  const label = status === 'downloading' ? `${look.label} ${Math.round(progress)}%` : look.label;
  return (
    <span className={`badge badge-${look.tone}`}>
      <Icon name={look.icon} size={14} />
      {label}
    </span>
  );
}
