// The students view of a teacher.
import type { Registry } from '../../app/registry';
import { StudentsPage } from './StudentsPage';

export function register(registry: Registry): void {
  registry.view('students', ['teacher'], StudentsPage);
}
