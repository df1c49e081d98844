// The tools: the `plugins` object on the application and the view "tools" in both modes.
import type { Registry } from '../../app/registry';
import { lazyScreen } from '../../app/lazy-screen';
import { usePlugins } from './usePlugins';

const ToolsView = lazyScreen(() => import('./ToolsView'), 'ToolsView');

export function register(registry: Registry): void {
  registry.view('tools', ['teacher', 'classroom'], ToolsView);
  registry.wire('tools', usePlugins);
}
