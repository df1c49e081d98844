// The fixed sidebar: brand, device block, navigation and the bottom entries.
import type { ReactNode } from 'react';
import { Icon } from '../ui/Icon';
import type { DialogType, Mode, View } from './views';

export interface SidebarClass {
  readonly id: string;
  readonly name: string;
  readonly presence: 'online' | 'offline' | 'uncertain';
  readonly presenceLabel: string;
}

export interface SidebarTool {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
}

export interface SidebarProps {
  readonly mode: Mode;
  readonly view: View;
  readonly version: string;
  readonly updateWaiting: boolean;
  readonly teacher?: { readonly name: string; readonly subject: string };
  readonly classroomName?: string | null;
  readonly classes?: readonly SidebarClass[];
  readonly activeClassId?: string | null;
  readonly activeToolId?: string | null;
  readonly pinnedTools: readonly SidebarTool[];
  // Teacher: the companion card; classroom: the storage summary.
  readonly bottom?: ReactNode;
  readonly onSelectClass?: (classId: string) => void;
  readonly onOpenTool: (toolId: string) => void;
  readonly onNavigate: (view: View) => void;
  readonly onOpenDialog: (type: DialogType) => void;
}

function NavButton({
  active,
  icon,
  children,
  title,
  onClick,
}: {
  readonly active: boolean;
  readonly icon: string;
  readonly children: ReactNode;
  readonly title?: string;
  readonly onClick: () => void;
}) {
  return (
    <button type="button" className={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined} title={title} onClick={onClick}>
      <Icon name={icon} size={18} />
      <span className="nav-label">{children}</span>
    </button>
  );
}

export function Sidebar(props: SidebarProps) {
  const { mode, view, pinnedTools, onOpenTool, onNavigate, onOpenDialog } = props;
  const classes = props.classes ?? [];
  return (
    <aside className="sidebar">
      <a className="sidebar-brand" href={`?mode=${mode}`}>
        <img src="/brand/orvane-square.png" alt="" width={32} height={32} />
        <span className="nav-label">Orvane</span>
      </a>
      <div className="sidebar-device">
        {mode === 'teacher' ? (
          <>
            <Icon name="user-round" size={18} />
            <div className="nav-label">
              <strong>教师工作台</strong>
              <span>
                {props.teacher?.name ?? ''} · {props.teacher?.subject ?? ''}
              </span>
            </div>
          </>
        ) : (
          <>
            <Icon name="monitor" size={18} />
            <div className="nav-label">
              <strong>{props.classroomName || '未绑定班级'}</strong>
            </div>
          </>
        )}
      </div>
      <nav className="sidebar-nav" aria-label="导航">
        {mode === 'teacher' ? (
          <>
            <div className="sidebar-section">
              <span className="nav-label">我的班级</span>
              <span className="sidebar-count">{classes.length}</span>
            </div>
            {classes.map((item) => (
              <NavButton
                key={item.id}
                icon="school"
                active={item.id === props.activeClassId && view !== 'tools' && view !== 'settings'}
                title={`${item.name} · ${item.presenceLabel}`}
                onClick={() => props.onSelectClass?.(item.id)}
              >
                {item.name}
                <span className={`presence-dot presence-${item.presence}`} aria-hidden="true" />
              </NavButton>
            ))}
            <NavButton icon="circle-plus" active={false} onClick={() => onOpenDialog('join')}>
              加入班级
            </NavButton>
          </>
        ) : null}
        {pinnedTools.length > 0 ? (
          <div className="sidebar-tools">
            <div className="sidebar-section">
              <span className="nav-label">常用工具 </span>
              <span className="sidebar-count">{`${pinnedTools.length}/4`}</span>
            </div>
            {pinnedTools.map((tool) => (
              <NavButton key={tool.id} icon={tool.icon} active={view === 'tools' && props.activeToolId === tool.id} onClick={() => onOpenTool(tool.id)}>
                {tool.name}
              </NavButton>
            ))}
          </div>
        ) : null}
      </nav>
      <div className="sidebar-bottom">
        {props.bottom}
        {mode === 'teacher' ? (
          <NavButton icon="settings" active={view === 'settings'} onClick={() => onNavigate('settings')}>
            个人设置
          </NavButton>
        ) : (
          <NavButton icon="shield-check" active={view === 'management'} onClick={() => onNavigate('management')}>
            教室管理
            <Icon name="lock" size={13} className="nav-lock" />
          </NavButton>
        )}
        <NavButton icon="circle-help" active={false} onClick={() => onOpenDialog('help')}>
          使用帮助
        </NavButton>
        <button type="button" className="sidebar-version" onClick={() => onOpenDialog('update')}>
          <span>v{props.version}</span>
          <span className={props.updateWaiting ? 'version-state waiting' : 'version-state'}>{props.updateWaiting ? '有更新' : '检查更新'}</span>
        </button>
      </div>
    </aside>
  );
}
