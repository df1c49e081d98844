// The update dialog and the update flow with the classroom computer's tray, close and quit.
import type { Registry } from '../registry';
import { UpdateDialog } from './UpdateDialog';
import { useUpdates } from './useUpdates';

export function register(registry: Registry): void {
  registry.dialog('update', UpdateDialog);
  registry.wire('updates', (_context, inputs) => useUpdates(inputs));
}
