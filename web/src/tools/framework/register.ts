// The tools: the `plugins` object on the application and the view "tools" in both modes.
import type { Registry } from '../../app/registry';
import { ToolsView } from './ToolsView';
import { usePlugins } from './usePlugins';

export function register(registry: Registry): void {
  registry.view('tools', ['teacher', 'classroom'], ToolsView);
  registry.wire('tools', usePlugins);
}
