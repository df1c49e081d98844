// The voice settings dialog, opened from the classroom notices.
import type { Registry } from '../app/registry';
import { lazyScreen } from '../app/lazy-screen';

const VoiceDialog = lazyScreen(() => import('./VoiceDialog'), 'VoiceDialog');

export function register(registry: Registry): void {
  registry.dialog('voice', VoiceDialog);
}
