// Shared parts of the tools' unit tests (never imported by the program): the real protected
// store over the fake native side, an in-window stand-in for the named locks (jsdom has none)
// and a tool store built on both.
import { createFakeNative } from '../../../tests/fakes/fake-native.mjs';
import type { StorageFacade } from '../../storage/facade';
import { createWindowProtectedStore, createWindowStorage } from '../../storage/window-store';
import { FakeIpc } from '../../testing/fake-ipc';
import { ToolStore, type NamedLocks } from './tool-store';

// Exclusive per name, in request order, like the web platform's locks within one window.
export function windowLocks(): NamedLocks & { readonly taken: string[] } {
  const tails = new Map<string, Promise<unknown>>();
  const taken: string[] = [];
  return {
    taken,
    request<T>(name: string, work: () => Promise<T>): Promise<T> {
      const before = tails.get(name) ?? Promise.resolve();
      const run = before.then(() => {
        taken.push(name);
        return work();
      });
      tails.set(
        name,
        run.catch(() => {}),
      );
      return run;
    },
  };
}

export interface Fixture {
  readonly ipc: FakeIpc;
  readonly storage: StorageFacade;
  readonly store: ToolStore;
  readonly locks: ReturnType<typeof windowLocks>;
}

export async function protectedFixture(now: () => number = () => Date.now()): Promise<Fixture> {
  localStorage.clear();
  const ipc = createFakeNative().installInto(new FakeIpc());
  ipc.install();
  const protectedStore = createWindowProtectedStore(now);
  await protectedStore.open();
  const storage = createWindowStorage(protectedStore, now);
  const locks = windowLocks();
  return { ipc, storage, store: new ToolStore({ storage, locks }), locks };
}
