// One learning task in large type on the classroom screen ("学习任务大屏"), with the practice
// countdown of the class when the task has one, and the current tasks to switch between.
import { useEffect, useRef, useState } from 'react';
import type { AppObject } from '../app/app-object';
import { windowBeeps } from '../speech/beeps';
import { clockText, remainingAt } from '../tools/timer/transition';
import { Button } from '../ui/Button';
import { useNow } from '../ui/useNow';
import { isCurrent, shownTime, type LearningTask } from './model';
import { CoursewareLink } from './parts';
import type { LearningTasksMember } from './useLearningTasks';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

export const k_text_min = 20;
export const k_text_max = 40;
export const k_text_step = 2;
export const k_text_start = 28;
const k_displayed_interval_ms = 15_000;

const k_timer_label = { running: '正在计时', paused: '已暂停', finished: '计时结束', idle: '准备开始' } as const;

export interface ProjectionProps {
  readonly app: AppObject;
  readonly member: LearningTasksMember;
  readonly task: LearningTask;
  readonly current: readonly LearningTask[];
  readonly serviceNow: number;
  onSelect(task: LearningTask): void;
  onStart(task: LearningTask): void;
  onClose(): void;
}

export function Projection({ app, member, task, current, serviceNow, onSelect, onStart, onClose }: ProjectionProps) {
  const [size, setSize] = useState(k_text_start);
  const [fullscreen, setFullscreen] = useState(false);
  const [error, setError] = useState('');
  const page = useRef<HTMLDivElement>(null);
  const entered = useRef(false);
  const now = useNow(250);
  const timer = member.timer;
  const ours = timer.taskId === task.id;
  const ticking = ours && (timer.phase === 'running' || timer.phase === 'paused');

  // "displayed" at once, every 15 seconds and on each return to visibility, while it shows.
  const reporting = member.enabled && app.online && app.activeCall == null && isCurrent(task, serviceNow);
  const client = member.client;
  useEffect(() => {
    if (!reporting) return;
    const send = () => {
      if (document.visibilityState !== 'hidden') void client.receipt(task, 'displayed');
    };
    send();
    const interval = setInterval(send, k_displayed_interval_ms);
    document.addEventListener('visibilitychange', send);
    return () => {
      clearInterval(interval);
      document.removeEventListener('visibilitychange', send);
    };
  }, [reporting, client, task]);

  useEffect(() => {
    const onChange = () => setFullscreen(document.fullscreenElement != null && document.fullscreenElement === page.current);
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      document.removeEventListener('fullscreenchange', onChange);
      if (entered.current && document.fullscreenElement != null) void document.exitFullscreen().catch(() => {});
    };
  }, []);

  const toggleFullscreen = async () => {
    try {
      if (fullscreen) {
        entered.current = false;
        await document.exitFullscreen();
      } else {
        await page.current!.requestFullscreen();
        entered.current = true;
      }
    } catch {
      setError('当前窗口无法进入全屏，请最大化窗口查看。');
    }
  };

  const act = async (operation: string) => {
    try {
      if (operation === 'resume' && timer.sound) await windowBeeps().unlock();
      windowBeeps().stop();
      await member.change(timer.revision, operation);
      setError('');
    } catch (caught) {
      setError(shownFailure(caught, '计时设置未保存，请重试。'));
    }
  };

  const remaining = ours && timer.phase !== 'idle' ? remainingAt(timer, now) : task.duration * 60_000;
  const ended = !isCurrent(task, serviceNow);
  return (
    <div ref={page} className={`task-projection${fullscreen ? ' is-fullscreen' : ''}`} aria-label="学习任务大屏">
      <header className="task-projection-head">
        <Button variant="ghost" icon="arrow-left" onClick={onClose}>
          返回任务板
        </Button>
        <strong>{shownText(app.classroom?.name)} · 学习任务</strong>
        <div className="task-projection-tools">
          <Button icon="minus" aria-label="缩小任务文字" title="缩小任务文字" disabled={size <= k_text_min} onClick={() => setSize(Math.max(k_text_min, size - k_text_step))} />
          <Button icon="plus" aria-label="放大任务文字" title="放大任务文字" disabled={size >= k_text_max} onClick={() => setSize(Math.min(k_text_max, size + k_text_step))} />
          <Button icon={fullscreen ? 'minimize' : 'maximize'} onClick={() => void toggleFullscreen()}>
            {fullscreen ? '退出全屏' : '全屏展示'}
          </Button>
        </div>
      </header>
      {error !== '' && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="task-projection-body">
        <article className="task-projection-task">
          <p className="task-meta">
            <span className="task-subject">{task.subject}</span>
            <span>{task.teacherName}</span>
            <span>{ended ? '任务已结束' : `展示至 ${shownTime(task.endAt)}`}</span>
          </p>
          <h2>{task.title}</h2>
          <p className="task-content" style={{ fontSize: `${size}px` }}>
            {task.content}
          </p>
          <CoursewareLink app={app} classId={member.classId ?? ''} task={task} />
          {task.duration > 0 ? (
            <section className="task-projection-timer">
              <div className={`task-clock${ours && timer.phase === 'finished' ? ' is-warning' : ''}`} role="timer">
                {clockText(remaining)}
              </div>
              <span className="task-timer-label">{ours ? k_timer_label[timer.phase] : '开始任务后计时'}</span>
              <div className="task-timer-actions">
                {ticking ? (
                  <>
                    <Button variant="primary" onClick={() => void act(timer.phase === 'running' ? 'pause' : 'resume')}>
                      {timer.phase === 'running' ? '暂停计时' : '继续计时'}
                    </Button>
                    <Button onClick={() => void act('reset')}>重置</Button>
                  </>
                ) : (
                  <Button variant="primary" onClick={() => onStart(task)}>
                    开始计时
                  </Button>
                )}
              </div>
            </section>
          ) : (
            <p className="task-practice">自主安排练习时间</p>
          )}
        </article>
        <aside className="task-projection-list">
          <h3>
            本班任务 <span className="task-count">{current.length}</span>
          </h3>
          <ul>
            {current.map((item) => (
              <li key={item.id}>
                <button type="button" className={item.id === task.id ? 'is-active' : ''} onClick={() => onSelect(item)}>
                  <span className="task-subject">{item.subject}</span> {item.title}
                </button>
              </li>
            ))}
          </ul>
          <p className="task-note">新任务会保留在列表中，当前展示不会自动切换。</p>
        </aside>
      </div>
    </div>
  );
}
