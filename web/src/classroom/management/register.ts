// The classroom computer's management page.
import type { Registry } from '../../app/registry';
import { lazyScreen } from '../../app/lazy-screen';

const ManagementView = lazyScreen(() => import('./ManagementView'), 'ManagementView');

export function register(registry: Registry): void {
  registry.view('management', ['classroom'], ManagementView);
}
