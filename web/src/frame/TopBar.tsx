// The top bar: brand, primary navigation of the mode, connection indicator, bell and the
// account menu (teacher) or identity button (classroom).
import { Icon } from '../ui/Icon';
import type { Mode, View } from './views';

export type ConnectionState = 'offline' | 'fallback' | 'delayed' | 'connected' | 'connecting' | 'reconnecting';

export function connectionText(state: ConnectionState): string {
  switch (state) {
    case 'offline':
      return '当前离线';
    case 'fallback':
      return '备用同步正常';
    case 'delayed':
      return '已连接，同步稍有延迟';
    case 'connected':
      return '已连接，同步正常';
    case 'connecting':
      return '正在连接';
    default:
      return '正在重新连接';
  }
}

export interface TopBarProps {
  readonly mode: Mode;
  readonly view: View;
  readonly connection: ConnectionState;
  readonly lastSyncText: string;
  readonly liveCallCount?: number;
  readonly notReadyCount?: number;
  readonly teacher?: { readonly name: string; readonly subject: string };
  readonly onNavigate: (view: View) => void;
  readonly onOpenTools: () => void;
  readonly onOpenIdentity: () => void;
}

interface Tab {
  readonly view: View;
  readonly label: string;
  readonly count?: number;
}

function tabsOf(props: TopBarProps): Tab[] {
  if (props.mode === 'teacher')
    return [
      { view: 'teacher', label: '班级课件' },
      { view: 'students', label: '学生名单' },
      { view: 'calls', label: '呼叫记录' },
      { view: 'tools', label: '教学工具' },
    ];
  return [
    { view: 'library', label: '课件库' },
    { view: 'tools', label: '课堂工具' },
    { view: 'notices', label: '课堂通知', count: props.liveCallCount ?? 0 },
    { view: 'downloads', label: '下载任务', count: props.notReadyCount ?? 0 },
  ];
}

export function TopBar(props: TopBarProps) {
  const { mode, view, onNavigate } = props;
  const teacherInitial = props.teacher?.name ? Array.from(props.teacher.name)[0] : '师';
  return (
    <header className="topbar">
      <div className="topbar-brand">
        <img src="/brand/orvane-square.png" alt="" width={28} height={28} />
        <span>Orvane</span>
      </div>
      <nav className="topbar-nav" aria-label="主导航">
        {tabsOf(props).map((tab) => (
          <button
            key={tab.view}
            type="button"
            className={view === tab.view ? 'topbar-tab active' : 'topbar-tab'}
            aria-current={view === tab.view ? 'page' : undefined}
            onClick={() => (tab.view === 'tools' ? props.onOpenTools() : onNavigate(tab.view))}
          >
            {tab.label}
            {tab.count != null && tab.count > 0 ? <span className="topbar-count">{tab.count}</span> : null}
          </button>
        ))}
      </nav>
      <div className="topbar-side">
        <span className={`connection connection-${props.connection}`} title={`上次同步：${props.lastSyncText}`}>
          <span className="connection-dot" aria-hidden="true" />
          {connectionText(props.connection)}
        </span>
        <button
          type="button"
          className="topbar-icon"
          aria-label="消息通知"
          title="消息通知"
          onClick={() => onNavigate(mode === 'classroom' ? 'notices' : 'calls')}
        >
          <Icon name="bell" size={19} />
        </button>
        {mode === 'teacher' ? (
          <details className="account-menu">
            <summary>
              <span className="avatar">{teacherInitial}</span>
              <span className="account-name">{props.teacher?.name || '教师账号'}</span>
              <Icon name="chevron-down" size={15} />
            </summary>
            <div className="account-panel">
              <div className="account-panel-head">
                <strong>{props.teacher?.name || '教师账号'}</strong>
                <span>
                  {props.teacher?.subject ?? ''} 教师
                </span>
              </div>
              <button
                type="button"
                onClick={(event) => {
                  event.currentTarget.closest('details')?.removeAttribute('open');
                  onNavigate('settings');
                }}
              >
                <Icon name="settings" size={16} />
                个人设置
              </button>
            </div>
          </details>
        ) : (
          <button type="button" className="identity-button" onClick={props.onOpenIdentity}>
            <span className="avatar">班</span>
            <span className="identity-lines">
              <strong>教室端</strong>
              <span>设备信息</span>
            </span>
          </button>
        )}
      </div>
    </header>
  );
}
