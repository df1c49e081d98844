// The registration point of the main window's screens. A screen folder adds a file named
// "register.ts" that exports `register(registry)`; every such file is collected when the main
// module loads (see registrations.ts), so adding a screen touches no shared line.
//
// - `view(name, modes, component)`: the page shown for a view of the listed modes;
// - `setup(component)`: the set-up module shown while a set-up step is open;
// - `dialog(type, component)`: the dialog shown while `app.modal` has that type;
// - `emergency(component)`: the emergency courseware screen offered by the failure screen;
// - `overlay(component)`: a part drawn over every view of the frame (the incoming-call panel);
// - `wire(slot, hook)`: a part of the root's wiring (see wiring.ts), in the root's fixed order.
//
// Views, dialogs and overlays are usually registered as `lazyScreen`s (lazy-screen.ts): the
// registry keeps their loaders, and `preloadScreens()` fetches them all once the first screen
// is up. The wiring hooks run in every render of the root and are always part of the page.
import type { ComponentType } from 'react';
import type { AppObject } from './app-object';
import { isLazyScreen } from './lazy-screen';
import type { WiringSlots } from './wiring';

export interface ViewProps {
  readonly app: AppObject;
}

export interface EmergencyProps {
  // Brings the failure screen back unchanged.
  readonly onBack: () => void;
}

export interface ViewRegistration {
  readonly modes: readonly string[];
  readonly component: ComponentType<ViewProps>;
}

export interface DialogProps {
  readonly app: AppObject;
  readonly payload: unknown;
  readonly onClose: () => void;
}

export interface Registry {
  readonly views: ReadonlyMap<string, readonly ViewRegistration[]>;
  readonly dialogs: ReadonlyMap<string, ComponentType<DialogProps>>;
  readonly setupScreen: ComponentType<ViewProps> | null;
  readonly emergencyScreen: ComponentType<EmergencyProps> | null;
  readonly overlays: readonly ComponentType<ViewProps>[];
  readonly wiring: Partial<WiringSlots>;
  view(name: string, modes: readonly string[], component: ComponentType<ViewProps>): void;
  setup(component: ComponentType<ViewProps>): void;
  dialog(type: string, component: ComponentType<DialogProps>): void;
  emergency(component: ComponentType<EmergencyProps>): void;
  overlay(component: ComponentType<ViewProps>): void;
  wire<K extends keyof WiringSlots>(slot: K, hook: WiringSlots[K]): void;
  // Loads every registered lazy screen; resolves when all are loaded or one failed.
  preloadScreens(): Promise<void>;
}

export function createRegistry(): Registry {
  const views = new Map<string, ViewRegistration[]>();
  const wiring: Partial<WiringSlots> = {};
  const dialogs = new Map<string, ComponentType<DialogProps>>();
  const overlays: ComponentType<ViewProps>[] = [];
  const loaders: (() => Promise<unknown>)[] = [];
  const remember = (component: unknown) => {
    if (isLazyScreen(component)) loaders.push(component.preload);
  };
  const registry: Registry = {
    views,
    dialogs,
    setupScreen: null,
    emergencyScreen: null,
    overlays,
    wiring,
    view(name, modes, component) {
      remember(component);
      views.set(name, [...(views.get(name) ?? []), { modes, component }]);
    },
    setup(component) {
      remember(component);
      (registry as { setupScreen: ComponentType<ViewProps> | null }).setupScreen = component;
    },
    dialog(type, component) {
      remember(component);
      dialogs.set(type, component);
    },
    emergency(component) {
      remember(component);
      (registry as { emergencyScreen: ComponentType<EmergencyProps> | null }).emergencyScreen = component;
    },
    overlay(component) {
      remember(component);
      overlays.push(component);
    },
    wire(slot, hook) {
      wiring[slot] = hook;
    },
    async preloadScreens() {
      await Promise.all(loaders.map((load) => load()));
    },
  };
  return registry;
}

export function viewFor(registry: Registry, view: string, mode: string): ComponentType<ViewProps> | null {
  const found = registry.views.get(view)?.find((entry) => entry.modes.includes(mode));
  return found?.component ?? null;
}
