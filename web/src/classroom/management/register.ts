// The classroom computer's management page.
import type { Registry } from '../../app/registry';
import { ManagementView } from './ManagementView';

export function register(registry: Registry): void {
  registry.view('management', ['classroom'], ManagementView);
}
