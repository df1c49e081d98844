// The root's wiring, in its fixed order: the classroom downloads; the school state; the
// teacher workspace snapshot; the class pets and learning tasks; the sign-out flow; the sync
// engine; the tools, the subjects (with the classroom presence of the teacher's classes), the
// editor flag; the call receiver; the class-binding
// release; the update flow. Each slot is a hook; a screen's work replaces the inert default
// through `registry.wire(slot, hook)` (see registry.ts). The inert defaults keep the members
// present: empty lists, usage unknown, stops that do nothing.
import type { CacheEntry, CacheUsage } from '../native/records';
import type { CallRecord, CoursewareFile } from '../data/service-records';
import type { AppObject, ConnectionView, SignOutRequest } from './app-object';
import type { DesktopInputs } from './desktop-integration';

// What the root has built before the slots run.
export type WiringContext = Omit<
  AppObject,
  | 'cacheEntries'
  | 'setCacheEntries'
  | 'cacheUsage'
  | 'hasActiveCacheDownloads'
  | 'downloadFile'
  | 'pauseDownload'
  | 'learningTasks'
  | 'pets'
  | 'plugins'
  | 'subjects'
  | 'logoutTeacher'
  | 'refreshRemote'
  | 'doSync'
  | 'refreshCoursewareForClasses'
  | 'activeCall'
  | 'callReceiver'
  | 'updates'
  | 'connection'
  | 'lastSyncText'
  | 'syncing'
>;

export interface DownloadsWiring {
  readonly cacheEntries: readonly CacheEntry[];
  readonly setCacheEntries: (entries: readonly CacheEntry[]) => void;
  readonly cacheUsage: CacheUsage | null;
  readonly hasActiveCacheDownloads: () => boolean;
  readonly downloadFile: (item: CoursewareFile, options?: { automatic?: boolean }) => Promise<void>;
  readonly pauseDownload: (item: CoursewareFile) => Promise<void>;
  readonly stopWorkspaceDownloads: () => Promise<void>;
  // Reports a file cached in its current version as downloaded at the service.
  readonly reportDownloaded?: (item: CoursewareFile) => void;
}

export interface PetsWiring {
  readonly pets: unknown;
  readonly clear: () => void;
  readonly hideDesktopPet: () => Promise<unknown>;
  // Called with every realtime event, after the learning tasks' handler.
  readonly onRealtimeEvent?: (event: unknown) => unknown;
}

export interface LearningTasksWiring {
  readonly learningTasks: unknown;
  readonly dispose: () => void;
  // Called with every realtime event, before the class pets' handler.
  readonly onRealtimeEvent?: (event: unknown) => unknown;
}

export interface SignOutWiring {
  readonly logoutTeacher: (request?: SignOutRequest) => Promise<void>;
}

export interface SyncWiring {
  readonly refreshRemote: (options?: { full?: boolean; force?: boolean }) => Promise<unknown>;
  // The user's own sync: says how it went in a notice.
  readonly doSync: () => Promise<void>;
  readonly refreshCoursewareForClasses: (classIds: readonly string[], options?: { signal?: AbortSignal }) => Promise<boolean>;
  // Stops sync and realtime for a step; answers the resume the step calls when it ends.
  readonly stopWorkspaceSync: () => () => void;
  readonly connection: ConnectionView;
  readonly lastSyncText: string;
  readonly syncing: boolean;
}

export interface ToolsWiring {
  readonly plugins: unknown;
  // The catalog name of a tool, or null when the tools do not know it.
  readonly toolName: (toolId: string) => string | null;
  // The pinned tools the sidebar offers, in pin order.
  readonly pinned?: readonly { readonly id: string; readonly name: string; readonly icon: string }[];
}

export interface CallReceiverWiring {
  readonly activeCall: CallRecord | null;
  readonly stop: () => void;
  // The receiver object the incoming-call panel and the notices use.
  readonly receiver?: unknown;
}

// Classroom presence of the teacher's classes by class id, for the class list.
export interface PresenceWiring {
  readonly presence: Readonly<Record<string, { readonly status: 'online' | 'offline' | 'uncertain'; readonly label: string }>>;
}

export interface UpdatesWiring {
  // The update flow the screens read (app/updates/useUpdates.ts: UpdatesHandle).
  readonly updates: unknown;
  readonly updateWaiting: boolean;
}

export interface WiringSlots {
  downloads(context: WiringContext): DownloadsWiring;
  teacherSnapshot(context: WiringContext): void;
  pets(context: WiringContext): PetsWiring;
  learningTasks(context: WiringContext): LearningTasksWiring;
  signOut(context: WiringContext): SignOutWiring;
  sync(
    context: WiringContext,
    events: { readonly learningTasks: LearningTasksWiring; readonly pets: PetsWiring; readonly downloads?: DownloadsWiring },
  ): SyncWiring;
  tools(context: WiringContext): ToolsWiring;
  subjects(context: WiringContext): unknown;
  presence(context: WiringContext): PresenceWiring;
  callReceiver(context: WiringContext): CallReceiverWiring;
  // Also owns the classroom computer's tray, close button and tray quit.
  updates(context: WiringContext, inputs: DesktopInputs): UpdatesWiring;
}

const k_no_entries: readonly CacheEntry[] = [];
const resolved = () => Promise.resolve();

export const k_inert_wiring: WiringSlots = {
  downloads: () => ({
    cacheEntries: k_no_entries,
    setCacheEntries: () => {},
    cacheUsage: null,
    hasActiveCacheDownloads: () => false,
    downloadFile: resolved,
    pauseDownload: resolved,
    stopWorkspaceDownloads: resolved,
  }),
  teacherSnapshot: () => {},
  pets: () => ({ pets: null, clear: () => {}, hideDesktopPet: resolved }),
  learningTasks: () => ({ learningTasks: null, dispose: () => {} }),
  signOut: (context) => ({ logoutTeacher: (request) => context.runtime.logoutTeacher(request) }),
  sync: (context) => ({
    refreshRemote: () => Promise.resolve(null),
    doSync: resolved,
    refreshCoursewareForClasses: () => Promise.resolve(false),
    stopWorkspaceSync: () => () => {},
    connection: context.online ? { className: 'is-connecting', text: '正在连接' } : { className: 'is-offline', text: '当前离线' },
    lastSyncText: '刚刚',
    syncing: false,
  }),
  tools: () => ({ plugins: null, toolName: () => null }),
  subjects: () => null,
  presence: () => ({ presence: {} }),
  callReceiver: () => ({ activeCall: null, stop: () => {} }),
  updates: () => ({ updates: null, updateWaiting: false }),
};

export function wiringOf(registered: Partial<WiringSlots>): WiringSlots {
  return { ...k_inert_wiring, ...registered };
}
