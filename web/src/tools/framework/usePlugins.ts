// The tools' part of the root's wiring: one tool store per window, the cloud-copy engine of the
// current teacher (a new one, with fresh statuses, whenever the teacher or the mode changes)
// and the `plugins` object rebuilt on every render.
import { useMemo, useRef, useSyncExternalStore } from 'react';
import { confirmClassroomAdmin } from '../../api/admin-confirm';
import { rosterStudents } from '../../data/school-state';
import type { ToolsWiring, WiringContext } from '../../app/wiring';
import { catalogEntry } from './catalog';
import { CloudSync } from './cloud-sync';
import type { CurrentClass } from './derive';
import { createPlugins, type Plugins, type RosterStudent } from './plugins';
import { k_tool_rules } from './rules';
import { ToolStore } from './tool-store';
import { useCompletionWatcher } from '../timer/watcher';
import { shownText } from '../../ui/shown-text';

const noSubscription = () => () => {};
const noVersion = () => 0;

export function currentClassOf(context: Pick<WiringContext, 'mode' | 'classes' | 'activeClassId' | 'classroom'>): CurrentClass | null {
  const found =
    context.mode === 'teacher'
      ? (context.classes.find((item) => item.id === context.activeClassId) ?? context.classes[0] ?? null)
      : context.classroom;
  return found == null ? null : { id: found.id, name: shownText(found.name), number: shownText(found.number) };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function rosterOfClass(students: readonly unknown[]): RosterStudent[] {
  const out: RosterStudent[] = [];
  for (const student of students) {
    if (student === null || typeof student !== 'object') continue;
    const record = student as Record<string, unknown>;
    if (typeof record.id !== 'string' || record.id === '') continue;
    out.push({ id: record.id, name: text(record.name), number: text(record.number), active: record.active !== false });
  }
  return out;
}

export function usePlugins(context: WiringContext): ToolsWiring & { readonly plugins: Plugins } {
  const { runtime, mode, profile, api } = context;
  const store = useMemo(() => new ToolStore({ storage: context.storage }), [context.storage]);
  const toolDocument = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const teacherId = mode === 'teacher' ? profile.id : '';
  const latest = useRef({ mode, teacherId, online: context.online });
  latest.current = { mode, teacherId, online: context.online };

  const sync = useMemo(() => {
    if (mode !== 'teacher' || teacherId === '') return null;
    return new CloudSync({
      teacherId,
      store,
      api,
      local: context.storage.local,
      rules: k_tool_rules,
      online: () => latest.current.online && navigator.onLine !== false,
      isCurrent: () => latest.current.mode === 'teacher' && latest.current.teacherId === teacherId && runtime.authenticated,
      now: () => Date.now(),
    });
  }, [mode, teacherId, store, api, context.storage, runtime]);
  useSyncExternalStore(sync?.subscribe ?? noSubscription, sync?.getVersion ?? noVersion);

  const currentClass = currentClassOf(context);
  const plugins = createPlugins(toolDocument, {
    store,
    sync,
    rules: k_tool_rules,
    mode,
    teacherId,
    currentClass,
    classes: context.classes.map((item) => ({ id: item.id, name: shownText(item.name) })),
    roster: () => (currentClass == null ? [] : rosterOfClass(rosterStudents(context.school.getSnapshot(), currentClass.id))),
    now: () => Date.now(),
    confirmAdmin: (password) => confirmClassroomAdmin({ runtime: { mode, api } }, password),
    notify: context.notify,
  });

  // A countdown finishes at its deadline even while its page is closed.
  const watched = mode === 'classroom' && currentClass != null && plugins.isUsable('classroom.timer') && plugins.countdown.phase === 'running';
  const latestPlugins = useRef(plugins);
  latestPlugins.current = plugins;
  useCompletionWatcher(watched ? plugins.countdown.deadline : null, plugins.countdown.revision, (revision) => {
    latestPlugins.current.changeCountdown(revision, 'complete').catch(() => {});
  });

  const pinned = plugins.favorites.flatMap((id) => {
    const entry = catalogEntry(id);
    return entry == null ? [] : [{ id, name: entry.name, icon: entry.icon }];
  });
  return { plugins, pinned, toolName: (toolId) => catalogEntry(toolId)?.name ?? null };
}
