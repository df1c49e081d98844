// The roster's change history, newest first, each entry offering the roster as it was before.
import type { RosterHistoryEntry } from '../../data/service-records';
import { shortTimeLabel } from '../../lib/time-label';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { EmptyState } from '../../ui/EmptyState';
import { shownText } from '../../ui/shown-text';

export interface HistoryDialogProps {
  readonly history: readonly RosterHistoryEntry[];
  readonly onRestore: (entry: RosterHistoryEntry) => void;
  readonly onClose: () => void;
}

export function HistoryDialog({ history, onRestore, onClose }: HistoryDialogProps) {
  return (
    <Dialog title="学生名单修改记录" subtitle="记录本班所有教师的修改，最多保留 30 天内最近 20 次；已真正删除的信息不能恢复" wide onClose={onClose}>
      {history.length === 0 ? (
        <EmptyState title="还没有修改记录" description="添加、编辑或导入学生后，会在这里留下记录。" icon="history" />
      ) : (
        <ul className="roster-history">
          {history.map((entry) => (
            <li key={entry.id} className="roster-history-entry">
              <div>
                <strong>{shownText(entry.label)}</strong>
                <p className="roster-history-meta">
                  {shownText(entry.teacher)} · {shortTimeLabel(entry.at)} · V{entry.revision}
                </p>
                <p className="roster-history-meta">修改前有 {entry.studentCount ?? 0} 位学生</p>
              </div>
              <Button onClick={() => onRestore(entry)}>恢复之前名单</Button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
