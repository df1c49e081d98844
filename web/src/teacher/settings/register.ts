// The teacher's settings view.
import type { Registry } from '../../app/registry';
import { lazyScreen } from '../../app/lazy-screen';

const SettingsView = lazyScreen(() => import('./SettingsView'), 'SettingsView');

export function register(registry: Registry): void {
  registry.view('settings', ['teacher'], SettingsView);
}
