// The teacher's settings view.
import type { Registry } from '../../app/registry';
import { SettingsView } from './SettingsView';

export function register(registry: Registry): void {
  registry.view('settings', ['teacher'], SettingsView);
}
