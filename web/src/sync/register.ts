// The sync engine and the realtime channel take the root's sync slot.
import type { Registry } from '../app/registry';
import { useWorkspaceSync } from './useWorkspaceSync';

export function register(registry: Registry): void {
  registry.wire('sync', (context, events) => useWorkspaceSync(context, events));
}
