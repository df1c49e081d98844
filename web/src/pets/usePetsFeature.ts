// The class pets feature of the main window, set up on every render of the root: the pet store
// of the current class and identity with its refresh loop and realtime reactions, the desktop
// pet publisher of the classroom computer and the image prefetch of a teacher's computer.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { PetsWiring, WiringContext } from '../app/wiring';
import { runBounded } from '../api/bounded';
import { failureText } from '../api/errors';
import { petAssetPrefetch, petPublish, petRead } from '../native/bridge';
import { listen } from '../native/events';
import { Lifetime } from '../native/lifetime';
import type { JsonValue } from '../native/records';
import { partsOf, type RealtimeEvent } from '../realtime/routing';
import {
  desktopSnapshot,
  DesktopPublisher,
  featureScope,
  readOptions,
  writeOptions,
  type DesktopOptions,
  type PetSnapshot,
} from './desktop';
import { k_msg_manifest_unavailable, PrefetchRunner, type PrefetchSnapshot } from './prefetch';
import { k_empty_pet_state, type PetState } from './records';
import { PetStore } from './store';
import { shownFailure } from '../ui/redact';

export const k_pets_tool_id = 'classroom.pets';
export const k_refresh_interval_ms = 30_000;
export const k_msg_listen_failed = '桌面宠物状态监听暂不可用，请重新打开软件。';
const k_manifest_path = '/pets/manifest.json';
const k_manifest_timeout_ms = 10_000;

export interface DesktopControls {
  readonly options: DesktopOptions;
  readonly error: string;
  update(patch: Partial<DesktopOptions>): void;
  show(): void;
  hide(): Promise<unknown>;
}

// What the pages see as `app.pets`; absent without a signed-in identity and a class.
export interface PetFeature {
  readonly enabled: boolean;
  readonly mode: 'teacher' | 'classroom';
  readonly classId: string;
  readonly scope: string;
  readonly store: PetStore;
  readonly state: PetState;
  readonly desktop: DesktopControls;
  readonly prefetch: PrefetchSnapshot;
}

function currentClassId(context: WiringContext): string {
  if (context.mode === 'classroom') return context.classroom?.id ?? '';
  const active = context.classes.find((item) => item.id === context.activeClassId);
  return (active ?? context.classes[0])?.id ?? '';
}

function identityOf(context: WiringContext): string {
  return context.mode === 'classroom' ? (context.classroom?.id ?? '') : (context.profile?.id ?? '');
}

// The pet window asks for option changes; only known options with sensible values pass.
export function optionPatch(value: unknown): Partial<DesktopOptions> {
  if (typeof value !== 'object' || value == null || Array.isArray(value)) return {};
  const record = value as Record<string, unknown>;
  const patch: Record<string, unknown> = {};
  for (const key of ['enabled', 'showNames', 'hideFullscreen', 'paused'] as const) {
    if (typeof record[key] === 'boolean') patch[key] = record[key];
  }
  if (record.metric === 'total' || record.metric === 'weekly') patch.metric = record.metric;
  if (record.size === 'small' || record.size === 'medium' || record.size === 'large') patch.size = record.size;
  return patch as Partial<DesktopOptions>;
}

// What a realtime event does to the store: a changed roster or class empties it at once, and
// every event that can change the pets asks for a forced background refresh while online.
export function realtimeReaction(event: unknown): { clear: boolean; refresh: boolean } {
  const realtime = event as RealtimeEvent;
  const kind = partsOf(realtime).kind;
  const clear = kind === 'roster.updated' || kind.startsWith('class.');
  const refresh = clear || kind.startsWith('pets.') || kind === 'sync.wakeup' || realtime.recovery === true || realtime.type === 'sync-required';
  return { clear, refresh };
}

const noSubscribe = () => () => {};
const emptyState = () => k_empty_pet_state;

async function readManifest(): Promise<unknown> {
  return runBounded(
    async (signal) => {
      const response = await fetch(k_manifest_path, { signal, cache: 'no-store' });
      if (!response.ok) throw new Error(k_msg_manifest_unavailable);
      return response.json();
    },
    { timeoutMs: k_manifest_timeout_ms },
  );
}

export function usePetsFeature(context: WiringContext): PetsWiring {
  const { runtime, api, mode, online, remote, setupStep, notify } = context;
  const classId = currentClassId(context);
  const identity = identityOf(context);
  const present = runtime.authenticated && classId !== '';
  const enabled = remote && present && setupStep == null;
  const scope = featureScope(mode, identity, classId, runtime.identityRevision, enabled);

  // One store per (client, mode, class, scope); the others go after this update.
  const stores = useRef(new Map<string, { api: unknown; store: PetStore }>());
  const storeKey = `${mode}\n${classId}\n${scope}`;
  let entry = present ? stores.current.get(storeKey) : undefined;
  if (entry != null && entry.api !== api) entry = undefined;
  if (present && entry == null) {
    entry = { api, store: new PetStore({ api, mode, classId }) };
    stores.current.set(storeKey, entry);
  }
  const store = entry?.store ?? null;
  useEffect(() => {
    const timer = setTimeout(() => {
      for (const [key, other] of stores.current) {
        if (other.store === store) continue;
        other.store.dispose();
        stores.current.delete(key);
      }
    }, 0);
    return () => clearTimeout(timer);
  }, [store]);
  useEffect(() => () => stores.current.forEach((other) => other.store.dispose()), []);

  const state = useSyncExternalStore(store?.subscribe ?? noSubscribe, store?.getState ?? emptyState);

  useEffect(() => {
    if (store == null || !enabled || !online) return undefined;
    void store.refresh({ fresh: true });
    const timer = setInterval(() => void store.refresh({ fresh: true, background: true }), k_refresh_interval_ms);
    const onFocus = () => void store.refresh({ fresh: true });
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [store, enabled, online]);

  // --- the desktop pet (classroom computer) ---
  const publishing = mode === 'classroom' && remote;
  const [options, setOptions] = useState<DesktopOptions>(() => readOptions(context.storage.local, identity));
  const [optionsOf, setOptionsOf] = useState(identity);
  if (optionsOf !== identity) {
    setOptionsOf(identity);
    setOptions(readOptions(context.storage.local, identity));
  }
  const [showToken, setShowToken] = useState(0);
  const [desktopError, setDesktopError] = useState('');
  const publisher = useMemo(
    () =>
      new DesktopPublisher({
        loadedAtMs: performance.timeOrigin,
        readLast: () => petRead(),
        publish: (sequence, snapshot) => petPublish(sequence, snapshot as unknown as JsonValue | null),
        onError: (text) => setDesktopError(text),
      }),
    [],
  );
  const latest = useRef({ options, identity, storage: context.storage, notify, context });
  latest.current = { options, identity, storage: context.storage, notify, context };

  const update = useCallback((patch: Partial<DesktopOptions>) => {
    const { options: current, identity: owner, storage, notify: say } = latest.current;
    const { options: merged, error } = writeOptions(storage.local, owner, { ...current, ...patch });
    latest.current.options = merged;
    setOptions(merged);
    if (error !== '') say(error);
  }, []);
  const show = useCallback(() => {
    update({ enabled: true });
    setDesktopError('');
    setShowToken(Date.now());
  }, [update]);
  const published = useRef<{ text: string; scope: string | null } | null>(null);
  const withdraw = useCallback((): Promise<unknown> => {
    published.current = { text: 'null', scope: null };
    return publisher.publish(null);
  }, [publisher]);

  const snapshot: PetSnapshot | null = publishing
    ? desktopSnapshot({ enabled, mode, scope, state, options, showToken })
    : null;
  const snapshotText = JSON.stringify(snapshot);
  useEffect(() => {
    if (!publishing && published.current == null) return;
    const last = published.current;
    if (last != null && last.text === snapshotText) return;
    // A pet of another scope is withdrawn before anything else is shown.
    if (last?.scope != null && last.scope !== snapshot?.scope && snapshot != null) void publisher.publish(null);
    published.current = { text: snapshotText, scope: snapshot?.scope ?? null };
    void publisher.publish(snapshot);
    // The snapshot's text stands for every member it is made of.
  }, [publishing, snapshotText, publisher]);

  useEffect(() => {
    if (!publishing) return undefined;
    const owner = new Lifetime();
    listen('pet-input-error', (text) => setDesktopError(shownFailure(text, '')), owner).catch(() =>
      latest.current.notify(k_msg_listen_failed),
    );
    listen(
      'pet-action',
      (action) => {
        if (action?.action === 'open') {
          latest.current.context.setView('tools');
          latest.current.context.setActiveTool(k_pets_tool_id);
        } else if (action?.action === 'options') {
          update(optionPatch(action.options));
        }
      },
      owner,
    ).catch(() => {});
    return () => owner.end();
  }, [publishing, update]);

  // --- image prefetch (teacher's computer) ---
  const runner = useMemo(
    () =>
      new PrefetchRunner({
        readManifest,
        prefetch: (hash) => petAssetPrefetch(hash),
        now: Date.now,
        setTimeout: (run, ms) => window.setTimeout(run, ms),
        clearTimeout: (handle) => window.clearTimeout(handle as number),
      }),
    [],
  );
  const prefetch = useSyncExternalStore(runner.subscribe, runner.getSnapshot);
  const prefetching = mode === 'teacher' && remote && online && runtime.authenticated;
  useEffect(() => {
    if (prefetching) runner.start();
    else runner.pause();
  }, [runner, prefetching]);
  useEffect(() => () => runner.pause(), [runner]);

  const storeRef = useRef(store);
  storeRef.current = store;
  const onlineRef = useRef(online);
  onlineRef.current = online;
  const onRealtimeEvent = useCallback((event: unknown) => {
    const current = storeRef.current;
    if (current == null) return;
    const reaction = realtimeReaction(event);
    if (reaction.clear) current.clear();
    if (reaction.refresh && onlineRef.current) void current.refresh({ force: true, background: true });
  }, []);

  const clear = useCallback(() => {
    storeRef.current?.clear();
    void withdraw();
  }, [withdraw]);

  const desktop = useMemo<DesktopControls>(
    () => ({ options, error: desktopError, update, show, hide: withdraw }),
    [options, desktopError, update, show, withdraw],
  );
  const pets = useMemo<PetFeature | null>(
    () =>
      store == null
        ? null
        : { enabled, mode, classId, scope, store, state, desktop, prefetch },
    [store, enabled, mode, classId, scope, state, desktop, prefetch],
  );

  return { pets, clear, hideDesktopPet: withdraw, onRealtimeEvent };
}
