// The classroom's reminder of new learning tasks, drawn over every view while new tasks are
// on the board and no call is on screen.
import type { ViewProps } from '../app/registry';
import { k_tool_learning_tasks } from '../tools/framework/catalog';
import { Button } from '../ui/Button';
import { useNow } from '../ui/useNow';
import { isCurrent, type LearningTask } from './model';
import type { LearningTasksMember } from './useLearningTasks';
import './tasks.css';

export function reminderTasks(member: LearningTasksMember | null, serviceNow: number): LearningTask[] {
  if (member == null || !member.enabled || member.incoming.length === 0) return [];
  const ids = new Set(member.incoming);
  return member.tasks.filter((task) => ids.has(task.id) && isCurrent(task, serviceNow));
}

export function TaskReminder({ app }: ViewProps) {
  const member = app.learningTasks as LearningTasksMember | null;
  const now = useNow(1000);
  if (app.mode !== 'classroom' || member == null || app.activeCall != null) return null;
  const tasks = reminderTasks(member, now + member.offset);
  if (tasks.length === 0) return null;
  const teachers = [...new Set(tasks.map((task) => task.teacherName).filter((name) => typeof name === 'string' && name !== ''))];
  return (
    <section className="task-reminder" role="region" aria-label="新学习任务提醒">
      <p className="task-reminder-count">{tasks.length} 项学习任务已更新</p>
      {teachers.length > 0 && <p className="task-reminder-teachers">{teachers.join('、')}</p>}
      <div className="task-reminder-actions">
        <Button variant="ghost" icon="x" aria-label="收起任务提醒" title="收起任务提醒" onClick={() => member.client.dismiss()} />
        <Button
          variant="primary"
          onClick={() => {
            member.client.dismiss();
            app.setActiveTool(k_tool_learning_tasks);
            app.setView('tools');
          }}
        >
          查看任务
        </Button>
      </div>
    </section>
  );
}
