// The classroom's task board: the current tasks of every teacher as cards, the history, the
// projection of one task in large type with its practice countdown, and the "displayed"
// receipts of what was on screen.
import { useEffect, useRef, useState } from 'react';
import type { AppObject } from '../app/app-object';
import { windowBeeps } from '../speech/beeps';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { EmptyState } from '../ui/EmptyState';
import { useNow } from '../ui/useNow';
import { isCurrent, k_state_label, effectiveState, shownTime, type LearningTask } from './model';
import { boardTab, byBoardOrder, subjectsOf, type BoardTab } from './page-rules';
import { CoursewareLink, SyncLine, TaskDetails } from './parts';
import { Projection } from './Projection';
import type { LearningTasksMember } from './useLearningTasks';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

export const k_displayed_interval_ms = 15_000;
export const k_visible_ratio = 0.2;
export const k_msg_task_over = '任务已结束，请选择当前任务。';

// The timer belongs to the task while it runs, or is paused with time left, for it.
export function timerBusyFor(member: LearningTasksMember, taskId: string | null): boolean {
  const timer = member.timer;
  const busy = timer.phase === 'running' || (timer.phase === 'paused' && timer.remainingMs > 0);
  return busy && (taskId == null || timer.taskId === taskId);
}

// Reports "displayed" for the cards at least a fifth in view: right after each change, every
// 15 seconds and when the page shows again; never while the page is hidden.
function useBoardReceipts(active: boolean, report: (ids: readonly string[]) => void, list: HTMLElement | null, cardKey: string) {
  const visible = useRef(new Set<string>());
  const latest = useRef(report);
  latest.current = report;
  useEffect(() => {
    if (!active || list == null || typeof IntersectionObserver === 'undefined') return;
    const send = () => {
      if (document.visibilityState !== 'hidden') latest.current([...visible.current]);
    };
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const id = (entry.target as HTMLElement).dataset.taskId ?? '';
          if (entry.isIntersecting && entry.intersectionRatio >= k_visible_ratio) visible.current.add(id);
          else visible.current.delete(id);
        }
        send();
      },
      { threshold: k_visible_ratio },
    );
    for (const card of list.querySelectorAll<HTMLElement>('[data-task-id]')) observer.observe(card);
    const timer = setInterval(send, k_displayed_interval_ms);
    const onVisibility = () => {
      if (document.visibilityState === 'visible') send();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      observer.disconnect();
      visible.current.clear();
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [active, list, cardKey]);
}

export function TaskBoard({ app, close }: { readonly app: AppObject; readonly close: () => void }) {
  const member = app.learningTasks as LearningTasksMember | null;
  const now = useNow(1000);
  const [tab, setTab] = useState<BoardTab>('current');
  const [subject, setSubject] = useState('');
  const [projectedId, setProjectedId] = useState<string | null>(null);
  const [detailsId, setDetailsId] = useState<string | null>(null);
  const [switching, setSwitching] = useState<LearningTask | null>(null);
  const [error, setError] = useState('');
  const [list, setList] = useState<HTMLUListElement | null>(null);

  const serviceNow = now + (member?.offset ?? 0);
  const tasks = member?.tasks ?? [];
  const shown = tasks.filter((task) => boardTab(task, tab, serviceNow) && (subject === '' || task.subject === subject)).sort(byBoardOrder);
  const projected = projectedId == null ? undefined : tasks.find((task) => task.id === projectedId);
  const live = member != null && member.enabled && app.online;

  useBoardReceipts(
    live && tab === 'current' && app.activeCall == null && projectedId == null,
    (ids) => {
      for (const id of ids) {
        const task = member?.tasks.find((item) => item.id === id);
        if (task != null) void member!.client.receipt(task, 'displayed');
      }
    },
    list,
    shown.map((task) => task.id).join('\n'),
  );

  // The projection closes when its task stops being published.
  const projectedCurrent = projected != null && isCurrent(projected, serviceNow);
  useEffect(() => {
    if (projectedId != null && !projectedCurrent) setProjectedId(null);
  }, [projectedId, projectedCurrent]);

  if (member == null || member.classId == null) {
    return (
      <div className="task-page">
        <EmptyState icon="clipboard-list" title="请先选择班级" description="请先完成班级绑定，再查看学习任务。" />
      </div>
    );
  }
  const classId = member.classId;
  const current = tasks.filter((task) => boardTab(task, 'current', serviceNow));
  const teachers = new Set(current.map((task) => task.teacherName)).size;

  const startTask = async (task: LearningTask, confirmed = false) => {
    if (!isCurrent(task, Date.now() + member.offset)) return setError(k_msg_task_over);
    setProjectedId(task.id);
    if (timerBusyFor(member, task.id)) return;
    if (!confirmed && timerBusyFor(member, null)) return setSwitching(task);
    try {
      await windowBeeps().unlock();
      windowBeeps().stop();
      await member.change(member.timer.revision, 'task-start', { id: task.id, duration: task.duration });
      setError('');
    } catch (caught) {
      setError(shownFailure(caught, '计时设置未保存，请重试。'));
    }
  };

  const errorBar = error !== '' && (
    <div className="task-error" role="alert">
      <span>{error}</span>
      <Button variant="ghost" onClick={() => setError('')}>
        关闭
      </Button>
    </div>
  );
  const switchDialog = switching != null && (
    <Dialog
      title="切换练习计时"
      onClose={() => setSwitching(null)}
      footer={
        <>
          <Button onClick={() => setSwitching(null)}>保留当前计时</Button>
          <Button
            variant="primary"
            onClick={() => {
              const task = switching;
              setSwitching(null);
              void startTask(task, true);
            }}
          >
            切换并开始
          </Button>
        </>
      }
    >
      <p>已有任务正在计时，切换将重置当前计时并开始“{switching.title}”。</p>
    </Dialog>
  );

  if (projected != null && projectedCurrent) {
    return (
      <>
        {errorBar}
        <Projection
        app={app}
        member={member}
        task={projected}
        current={current.sort(byBoardOrder)}
        serviceNow={serviceNow}
        onSelect={(task) => setProjectedId(task.id)}
        onStart={(task) => void startTask(task)}
        onClose={() => setProjectedId(null)}
        />
        {switchDialog}
      </>
    );
  }

  return (
    <div className="task-page task-board">
      {errorBar}
      <div className="task-toolbar">
        <Button variant="ghost" icon="arrow-left" onClick={close}>
          返回课堂工具
        </Button>
        <SyncLine member={member} online={app.online} />
      </div>
      {!app.online && <p className="task-offline">教室已离线，展示上次接收的内容；恢复联网后继续同步。</p>}
      <div className="task-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'current'} className={tab === 'current' ? 'is-active' : ''} onClick={() => setTab('current')}>
          当前任务 <span className="task-count">{current.length}</span>
        </button>
        <button type="button" role="tab" aria-selected={tab === 'history'} className={tab === 'history' ? 'is-active' : ''} onClick={() => setTab('history')}>
          历史任务 <span className="task-count">{tasks.filter((task) => boardTab(task, 'history', serviceNow)).length}</span>
        </button>
      </div>
      <div className="task-filters">
        <select aria-label="学科" value={subject} onChange={(event) => setSubject(event.target.value)}>
          <option value="">全部学科</option>
          {subjectsOf(tasks).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <span className="task-note">{teachers} 位老师布置任务</span>
      </div>
      {shown.length === 0 ? (
        tab === 'current' ? (
          <EmptyState icon="clipboard-list" title="当前没有学习任务" description="定时任务将在到点后显示；也可以在教师端立即发布。" />
        ) : (
          <EmptyState icon="archive" title="暂无历史任务" description="展示截止后保留 30 天，这里显示最近 100 项历史任务。" />
        )
      ) : (
        <ul className="task-cards" ref={setList}>
          {shown.map((task) => {
            const mine = timerBusyFor(member, task.id);
            return (
              <li key={task.id} className="task-card" data-task-id={task.id}>
                <p className="task-meta">
                  <span className="task-subject">{task.subject}</span>
                  <span>{task.teacherName}</span>
                  <span className="task-deadline">{tab === 'current' ? `${shownTime(task.endAt)} 截止` : k_state_label[effectiveState(task, serviceNow)]}</span>
                </p>
                <h3 className="task-title">{task.title}</h3>
                <p className="task-content">{task.content}</p>
                <CoursewareLink app={app} classId={classId} task={task} />
                <p className="task-practice">{task.duration > 0 ? `${task.duration} 分钟练习` : '自主安排'}</p>
                <div className="task-card-actions">
                  <Button onClick={() => (tab === 'current' ? setProjectedId(task.id) : setDetailsId(task.id))}>展开任务</Button>
                  {tab === 'current' && task.duration > 0 && (
                    <Button variant="primary" icon="timer" onClick={() => void startTask(task)}>
                      {mine ? '查看计时' : '开始任务'}
                    </Button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <p className="task-footnote">各科任务共同保留，展开其中一项即可大字展示。</p>
      {detailsId != null &&
        (() => {
          const task = tasks.find((item) => item.id === detailsId);
          return task == null ? null : (
            <TaskDetails
              app={app}
              task={task}
              classId={classId}
              serviceNow={serviceNow}
              teacherId=""
              className={(id) => (id === classId && app.classroom != null ? shownText(app.classroom.name, id) : id)}
              onClose={() => setDetailsId(null)}
            />
          );
        })()}
      {switchDialog}
    </div>
  );
}
