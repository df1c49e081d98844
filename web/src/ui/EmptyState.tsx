import type { ReactNode } from 'react';
import { Icon } from './Icon';

export interface EmptyStateProps {
  readonly title?: string;
  readonly description?: ReactNode;
  readonly action?: ReactNode;
  readonly icon?: string;
}

export function EmptyState({ title = '暂无内容', description, action, icon = 'folder-open' }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <span className="empty-state-icon">
        <Icon name={icon} size={35} />
      </span>
      <h3 className="empty-state-title">{title}</h3>
      {description != null ? <p className="empty-state-text">{description}</p> : null}
      {action != null ? <div className="empty-state-action">{action}</div> : null}
    </div>
  );
}
