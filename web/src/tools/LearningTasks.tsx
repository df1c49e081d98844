// Tool page "学习任务": the teacher's task list and composer, or the classroom's task board.
import type { AppObject } from '../app/app-object';
import { TaskBoard } from '../tasks/TaskBoard';
import { TeacherTasks } from '../tasks/TeacherTasks';

interface LearningTasksHost {
  readonly app: AppObject;
  close(): void;
}

export default function LearningTasks({ host: untyped }: { readonly host: unknown }) {
  const host = untyped as LearningTasksHost;
  return host.app.mode === 'teacher' ? <TeacherTasks app={host.app} close={host.close} /> : <TaskBoard app={host.app} close={host.close} />;
}
