// The students view of a teacher.
import type { Registry } from '../../app/registry';
import { lazyScreen } from '../../app/lazy-screen';

const StudentsPage = lazyScreen(() => import('./StudentsPage'), 'StudentsPage');

export function register(registry: Registry): void {
  registry.view('students', ['teacher'], StudentsPage);
}
