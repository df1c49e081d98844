// Screens the main page loads on first use. Only the screens of a fresh start (the set-up) and
// the failure screens come with the page's own module; every other view, dialog and overlay is
// registered through `lazyScreen`, so its code (the "screens" chunk, see vite.config.ts) is
// fetched and compiled after the first screen instead of before it.
import { createElement, use, type ComponentType } from 'react';

export interface LazyScreen {
  // Fetches the screen's module ahead of its first use; resolves once it is loaded.
  readonly preload: () => Promise<unknown>;
}

// `load` imports the screen's module, `name` names the component the module exports. Until the
// module is there the screen suspends (the shell's Suspense boundaries show nothing meanwhile);
// once it is there, preloaded or used before, the screen renders at once. The module is
// fetched once.
export function lazyScreen<M, K extends keyof M>(load: () => Promise<M>, name: K): M[K] & LazyScreen {
  let loaded: M | null = null;
  let loading: Promise<M> | null = null;
  const preload = () =>
    (loading ??= load().then((module) => {
      loaded = module;
      return module;
    }));
  function Screen(props: object) {
    const module = loaded ?? use(preload());
    return createElement(module[name] as ComponentType<object>, props);
  }
  Screen.displayName = `lazyScreen(${String(name)})`;
  return Object.assign(Screen, { preload }) as unknown as M[K] & LazyScreen;
}

export function isLazyScreen(component: unknown): component is LazyScreen {
  return component != null && typeof (component as Partial<LazyScreen>).preload === 'function';
}
