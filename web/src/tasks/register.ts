// Learning tasks: the task store and practice timer in the root's wiring, and the classroom's
// reminder of new tasks over every view. The task page itself is a tool page (tools/).
import type { Registry } from '../app/registry';
import { lazyScreen } from '../app/lazy-screen';
import { useLearningTasks } from './useLearningTasks';

const TaskReminder = lazyScreen(() => import('./Reminder'), 'TaskReminder');

export function register(registry: Registry): void {
  registry.wire('learningTasks', (context) => useLearningTasks(context));
  registry.overlay(TaskReminder);
}
