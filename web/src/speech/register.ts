// The voice settings dialog, opened from the classroom notices.
import type { Registry } from '../app/registry';
import { VoiceDialog } from './VoiceDialog';

export function register(registry: Registry): void {
  registry.dialog('voice', VoiceDialog);
}
