// The teacher's learning-task page: the class's tasks of every teacher with tabs, filters and
// details, and the teacher's own composing, editing and withdrawing.
import { useEffect, useState } from 'react';
import type { AppObject } from '../app/app-object';
import { Button } from '../ui/Button';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { EmptyState } from '../ui/EmptyState';
import { useNow } from '../ui/useNow';
import { Composer } from './Composer';
import { effectiveState, firstLine, k_state_label, receiptLabel, shownTime, type LearningTask } from './model';
import { byPublishNewest, hidesContent, matchesSearch, ownEditable, subjectsOf, teacherTab, type TeacherTab } from './page-rules';
import { SyncLine, TaskDetails } from './parts';
import type { LearningTasksMember } from './useLearningTasks';
import { shownText } from '../ui/shown-text';

const k_tabs: readonly [TeacherTab, string][] = [
  ['all', '本班全部'],
  ['mine', '我发布的'],
  ['scheduled', '待发布'],
  ['history', '历史任务'],
];

type Editor = { readonly kind: 'compose'; readonly task: LearningTask | null } | { readonly kind: 'withdraw'; readonly task: LearningTask; readonly key: string } | null;

export function TeacherTasks({ app, close }: { readonly app: AppObject; readonly close: () => void }) {
  const member = app.learningTasks as LearningTasksMember | null;
  const now = useNow(1000);
  const [tab, setTab] = useState<TeacherTab>('all');
  const [subject, setSubject] = useState('');
  const [search, setSearch] = useState('');
  const [detailsId, setDetailsId] = useState<string | null>(null);
  const [editor, setEditor] = useState<Editor>(null);
  const { setEditing } = app;

  const editingOpen = editor != null;
  useEffect(() => {
    if (!editingOpen) return;
    setEditing(true);
    return () => setEditing(false);
  }, [editingOpen, setEditing]);

  if (member == null || member.classId == null) {
    return (
      <div className="task-page">
        <EmptyState icon="clipboard-list" title="请先选择班级" description="请先选择任教班级，再查看或发布学习任务。" action={<Button onClick={close}>返回工具中心</Button>} />
      </div>
    );
  }
  const classId = member.classId;
  const serviceNow = now + member.offset;
  const teacherId = app.profile.id;
  const className = (id: string) => {
    const joined = app.classes.find((item) => item.id === id);
    return joined != null ? shownText(joined.name, id) : id;
  };
  const count = (which: TeacherTab) => member.tasks.filter((task) => teacherTab(task, which, teacherId, serviceNow)).length;
  const shown = member.tasks
    .filter((task) => teacherTab(task, tab, teacherId, serviceNow) && matchesSearch(task, subject, search))
    .sort(byPublishNewest);
  const details = detailsId == null ? undefined : member.tasks.find((task) => task.id === detailsId);

  return (
    <div className="task-page">
      <div className="task-toolbar">
        <Button variant="ghost" icon="arrow-left" onClick={close}>
          返回教学工具
        </Button>
        <SyncLine member={member} online={app.online} />
        <Button variant="primary" icon="plus" onClick={() => setEditor({ kind: 'compose', task: null })}>
          布置任务
        </Button>
      </div>
      <div className="task-tabs" role="tablist">
        {k_tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'is-active' : ''} onClick={() => setTab(id)}>
            {label} <span className="task-count">{count(id)}</span>
          </button>
        ))}
      </div>
      <div className="task-filters">
        <select aria-label="学科" value={subject} onChange={(event) => setSubject(event.target.value)}>
          <option value="">全部学科</option>
          {subjectsOf(member.tasks).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <input type="search" aria-label="搜索" placeholder="搜索任务或教师…" value={search} onChange={(event) => setSearch(event.target.value)} />
        <span className="task-note">按班级汇总 · 各位教师独立管理自己的任务</span>
      </div>
      {shown.length === 0 ? (
        <EmptyState icon="clipboard-list" title="没有符合条件的任务" description="可切换筛选，或为班级布置新的学习任务。" />
      ) : (
        <ul className="task-rows">
          {shown.map((task) => {
            const hidden = hidesContent(task, teacherId, serviceNow);
            const state = effectiveState(task, serviceNow);
            return (
              <li key={task.id} className="task-row" data-task-id={task.id}>
                <span className="task-subject">{task.subject}</span>
                <div className="task-row-main">
                  <strong className="task-title">{hidden ? '已预约学习任务' : task.title}</strong>
                  <p className="task-line">{hidden ? '到发布时展示完整内容' : firstLine(task.content)}</p>
                  <p className="task-row-meta">
                    <span>{task.teacherName}</span>
                    {task.teacherId === teacherId && <span className="task-mine">我</span>}
                    {task.duration > 0 && <span>{task.duration} 分钟</span>}
                    {task.coursewareId != null && task.coursewareId !== '' && <span>关联课件</span>}
                    <span>
                      {shownTime(task.publishAt)}
                      {state === 'scheduled' ? ' 预约' : ''} 至 {shownTime(task.endAt)}
                    </span>
                  </p>
                </div>
                <span className={`task-state is-${state}`}>{k_state_label[state]}</span>
                <span className="task-receipt">{receiptLabel(task, classId, serviceNow)}</span>
                <Button onClick={() => setDetailsId(task.id)}>详情</Button>
                {ownEditable(task, teacherId, serviceNow) && (
                  <Button variant="ghost" icon="pencil" aria-label="修改任务" title="修改任务" onClick={() => setEditor({ kind: 'compose', task })} />
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p className="task-footnote">“教室已显示”不代表学生已完成；历史保留 30 天，显示最近 100 项。</p>

      {details != null && editor == null && (
        <TaskDetails
          app={app}
          task={details}
          classId={classId}
          serviceNow={serviceNow}
          teacherId={teacherId}
          className={className}
          onClose={() => setDetailsId(null)}
          onEdit={ownEditable(details, teacherId, serviceNow) ? () => setEditor({ kind: 'compose', task: details }) : undefined}
          onWithdraw={ownEditable(details, teacherId, serviceNow) ? () => setEditor({ kind: 'withdraw', task: details, key: crypto.randomUUID() }) : undefined}
        />
      )}
      {editor?.kind === 'compose' && (
        <Composer app={app} member={member} classId={classId} task={editor.task} serviceNow={serviceNow} onClose={() => setEditor(null)} />
      )}
      {editor?.kind === 'withdraw' && (
        <ConfirmDialog
          title="撤回学习任务"
          text={`撤回“${editor.task.title}”后，各接收班级将停止展示此任务。离线教室将在恢复联网后更新。`}
          confirmLabel="确认撤回"
          onConfirm={async () => {
            await member.client.withdraw(editor.task, editor.key);
            setDetailsId(null);
          }}
          onClose={() => setEditor(null)}
        />
      )}
    </div>
  );
}
