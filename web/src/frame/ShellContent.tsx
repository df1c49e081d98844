// The content area: the page heading where the view wants one, the offline banner, the view.
import type { ReactNode } from 'react';
import type { NoticeKind } from '../app/app-object';
import { Icon } from '../ui/Icon';
import { pageName, type Mode, type View } from './views';

export interface ShellContentProps {
  readonly mode: Mode;
  readonly view: View;
  readonly offline: boolean;
  readonly children?: ReactNode;
}

export function ShellContent({ mode, view, offline, children }: ShellContentProps) {
  const titled = view === 'settings' || view === 'management';
  return (
    <main className="content">
      {titled ? <h1 className="content-title">{pageName(view, mode)}</h1> : null}
      {offline ? (
        <div className="offline-banner" role="status">
          <Icon name="wifi-off" size={17} />
          当前网络不可用，已下载课件仍可正常打开。下载将在网络恢复后自动继续。
        </div>
      ) : null}
      {children}
    </main>
  );
}

export interface NoticeProps {
  readonly text: string;
  readonly kind?: NoticeKind;
  readonly onClose: () => void;
}

const k_notice_icons: Readonly<Record<NoticeKind, string>> = { success: 'check', info: 'info', failure: 'circle-alert' };

export function Notice({ text, kind = 'info', onClose }: NoticeProps) {
  return (
    <div className={`notice notice-${kind}`} role="status" data-kind={kind}>
      <Icon name={k_notice_icons[kind]} size={17} />
      <span>{text}</span>
      <button type="button" className="notice-close" aria-label="关闭提示" onClick={onClose}>
        <Icon name="x" size={15} />
      </button>
    </div>
  );
}
