// Collects every screen folder's "register.ts" (see registry.ts) into the registry of the page.
import { createRegistry, type Registry } from './registry';

interface RegisterModule {
  readonly register: (registry: Registry) => void;
}

const modules = import.meta.glob<RegisterModule>('../**/register.ts', { eager: true });

export function collectRegistrations(): Registry {
  const registry = createRegistry();
  for (const path of Object.keys(modules).sort()) modules[path]?.register(registry);
  return registry;
}
