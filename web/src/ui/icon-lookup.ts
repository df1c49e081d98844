// Icon names to drawings: the interface's own drawings at once, any other name from the whole
// set once it has loaded. Until then such a name has no drawing yet (null) and the set starts
// loading; the subscribers hear when it is there. Unknown names, and every name when the set
// cannot be loaded, draw a plain circle.
import type { LucideIcon } from 'lucide-react';
import { k_named_drawings } from './icon-drawings';

type Drawings = Readonly<Record<string, LucideIcon>>;

export interface IconLookup {
  // The drawing for a name, or null while the whole set is still needed and loading.
  readonly iconFor: (name: string) => LucideIcon | null;
  readonly subscribe: (listener: () => void) => () => void;
  // Changes once, when the whole set has loaded or failed to.
  readonly getSnapshot: () => number;
}

function pascalCase(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter((part) => part !== '')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join('');
}

function find(drawings: Drawings, name: string): LucideIcon | undefined {
  if (Object.hasOwn(drawings, name)) return drawings[name];
  const pascal = pascalCase(name);
  return Object.hasOwn(drawings, pascal) ? drawings[pascal] : undefined;
}

export function createIconLookup(own: Drawings, loadAll: () => Promise<Drawings>): IconLookup {
  let all: Drawings | null = null;
  let loading = false;
  let version = 0;
  const listeners = new Set<() => void>();
  const settle = (drawings: Drawings) => {
    all = drawings;
    version += 1;
    for (const listener of [...listeners]) listener();
  };
  const fallback = own.Circle!;
  return {
    iconFor(name) {
      const drawing = find(own, name) ?? (all == null ? undefined : find(all, name));
      if (drawing != null) return drawing;
      if (all != null) return fallback;
      if (!loading) {
        loading = true;
        loadAll().then(settle, () => settle({}));
      }
      return null;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => version,
  };
}

export const iconLookup = createIconLookup(k_named_drawings, () =>
  import('./icon-catalog').then((catalog) => catalog.allDrawings),
);
