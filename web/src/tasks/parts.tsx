// Pieces both task pages share: the sync line, the details dialog and opening the linked
// courseware.
import type { AppObject } from '../app/app-object';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { effectiveState, k_state_label, receiptLabel, shownTime, type LearningTask } from './model';
import type { LearningTasksMember } from './useLearningTasks';

export const k_msg_courseware_missing = '课件尚未同步或已撤回，请在课件库同步后查看。';

export function SyncLine({ member, online }: { readonly member: LearningTasksMember; readonly online: boolean }) {
  const text = !member.enabled
    ? '请登录并联网使用学习任务。'
    : member.error !== ''
      ? member.error
      : member.status === 'refreshing'
        ? '正在同步任务…'
        : online
          ? '任务已同步'
          : '已离线，显示本机接收的内容。';
  return (
    <div className="task-sync">
      <span className={member.error !== '' ? 'task-sync-error' : ''} role="status">
        {text}
      </span>
      <Button icon="refresh-cw" disabled={!member.enabled || !online || member.status === 'refreshing'} onClick={() => void member.client.refresh({ force: true })}>
        同步
      </Button>
    </div>
  );
}

export function openCourseware(app: AppObject, classId: string, task: LearningTask): void {
  const file = app.files.find((item) => item.coursewareId === task.coursewareId && item.classIds.includes(classId));
  if (task.coursewareId == null || file == null) {
    app.notify(k_msg_courseware_missing);
    return;
  }
  app.showModal({ type: 'open', payload: file });
}

export function CoursewareLink({ app, classId, task }: { readonly app: AppObject; readonly classId: string; readonly task: LearningTask }) {
  if (task.coursewareId == null || task.coursewareId === '') return null;
  return (
    <Button variant="ghost" icon="file-text" className="task-courseware" onClick={() => openCourseware(app, classId, task)}>
      {typeof task.courseware === 'string' && task.courseware !== '' ? task.courseware : '关联课件'}
    </Button>
  );
}

export interface DetailsProps {
  readonly app: AppObject;
  readonly task: LearningTask;
  readonly classId: string;
  readonly serviceNow: number;
  readonly teacherId: string;
  readonly className: (classId: string) => string;
  readonly onClose: () => void;
  readonly onEdit?: (() => void) | undefined;
  readonly onWithdraw?: (() => void) | undefined;
}

export function TaskDetails({ app, task, classId, serviceNow, teacherId, className, onClose, onEdit, onWithdraw }: DetailsProps) {
  const state = effectiveState(task, serviceNow);
  const hidden = app.mode === 'teacher' && task.teacherId !== teacherId && state === 'scheduled';
  const own = task.teacherId === teacherId;
  return (
    <Dialog
      title="任务详情"
      onClose={onClose}
      footer={
        <>
          <span className="task-details-owner">{own ? '由你发布' : `由${task.teacherName}发布`}</span>
          {onWithdraw != null && (
            <Button variant="danger" onClick={onWithdraw}>
              撤回任务
            </Button>
          )}
          {onEdit != null && <Button onClick={onEdit}>修改任务</Button>}
          <Button variant="primary" onClick={onClose}>
            关闭详情
          </Button>
        </>
      }
    >
      <div className="task-details">
        <p className="task-meta">
          <span className="task-subject">{task.subject}</span>
          <span className={`task-state is-${state}`}>{k_state_label[state]}</span>
          <span>{task.teacherName}</span>
        </p>
        <h3>{hidden ? '已预约学习任务' : task.title}</h3>
        {hidden ? <p className="task-hidden-note">当前可以查看预约安排，完整内容将在发布后展示。</p> : <p className="task-content">{task.content}</p>}
        <dl className="task-times">
          <dt>发布：</dt>
          <dd>{shownTime(task.publishAt)}</dd>
          <dt>截止：</dt>
          <dd>{shownTime(task.endAt)}</dd>
          {task.duration > 0 && (
            <>
              <dt>练习：</dt>
              <dd>{task.duration} 分钟</dd>
            </>
          )}
        </dl>
        <ul className="task-receipts">
          {task.classIds.map((id) => (
            <li key={id}>
              <span>{className(id)}</span> <span>{receiptLabel(task, id, serviceNow)}</span>
            </li>
          ))}
        </ul>
        {task.coursewareId != null && task.coursewareId !== '' && !hidden && (
          <p className="task-linked">
            <span>{typeof task.courseware === 'string' && task.courseware !== '' ? task.courseware : '关联课件'}</span>
            <Button variant="ghost" onClick={() => openCourseware(app, classId, task)}>
              查看课件
            </Button>
          </p>
        )}
      </div>
    </Dialog>
  );
}

