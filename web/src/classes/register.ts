// The classes screens: the join dialog, the leave confirmation, the teacher's subjects and the
// classroom presence of the class list.
import type { Registry } from '../app/registry';
import { lazyScreen } from '../app/lazy-screen';
import { usePresence } from './usePresence';
import { useSubjects } from './useSubjects';

const JoinDialog = lazyScreen(() => import('./JoinDialog'), 'JoinDialog');
const LeaveClassDialog = lazyScreen(() => import('./LeaveClassDialog'), 'LeaveClassDialog');

export function register(registry: Registry): void {
  registry.dialog('join', JoinDialog);
  registry.dialog('leave-class', LeaveClassDialog);
  registry.wire('subjects', (context) => useSubjects(context.profile.id));
  registry.wire('presence', usePresence);
}
