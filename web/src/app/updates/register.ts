// The update dialog and the update flow with the classroom computer's tray, close and quit.
import type { Registry } from '../registry';
import { lazyScreen } from '../lazy-screen';
import { useUpdates } from './useUpdates';

const UpdateDialog = lazyScreen(() => import('./UpdateDialog'), 'UpdateDialog');

export function register(registry: Registry): void {
  registry.dialog('update', UpdateDialog);
  registry.wire('updates', (_context, inputs) => useUpdates(inputs));
}
