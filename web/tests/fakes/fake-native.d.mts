// Types of the fake native side for the TypeScript tests.

export declare const k_plain_limit_bytes: number;
export declare function checkStudentCacheDocument(data: unknown, limitBytes?: number): string | null;

export interface FakeNativeState {
  document: string | null;
  plainLimitBytes: number;
  readonly writes: string[];
  serviceBaseUrl: string | null;
  device: { deviceId: string; classroomDeviceId: string; deviceName: string };
  tokens: Partial<Record<'teacher-refresh' | 'teacher' | 'classroom', string>>;
  teacherOwner: { accountId: string; sessionId: string; teacherId: string } | null;
  teacherSessionCorrupted: boolean;
  classroom: { classId: string; bindingId: string };
  releasePending: { key: string; token?: string } | null;
  cacheEntries: unknown;
  logoutLocalFails: boolean;
  realtime: {
    started: { sessionId: string; cursor: string }[];
    acks: { sessionId: string; eventCursor: string; appliedCursor: string }[];
    stopped: string[];
  };
  emergencyCatalog: {
    checkedAt: number;
    expiresAt: number;
    files: { publicationId: string; versionId: string; name: string; sizeBytes: number }[];
  } | null;
  readonly emergencyOpened: { publicationId: string; versionId: string }[];
  cacheUsage: unknown;
  recoverable: Record<string, unknown>;
  readonly prunes: Record<string, unknown>[];
  readonly pauseMarks: Set<string>;
  readonly activeDownloads: Set<string>;
  downloadsHeld: boolean;
  readonly opened: string[];
  teacherCopies: Record<string, Record<string, TeacherCopy>>;
  teacherRemote: Record<string, { number: number; originalName: string; data: string }>;
  readonly teacherOperations: Set<string>;
  readonly teacherDownloads: { coursewareId: string; versionId: string; accessToken: string }[];
  readonly teacherOpened: { coursewareId: string; versionId: string }[];
  readonly teacherCancelled: string[];
  storeRefusal: string | null;
  autostart: { registered: boolean; targetMatches: boolean; windowsDisabled: boolean; enabled: boolean };
  autostartRefusal: string | null;
  tray: boolean;
  windowVisible: boolean;
  update: {
    engineKind: unknown;
    statuses: unknown[];
    release: { version: string; body?: string; date?: string } | null;
    health: unknown;
    startRefusal: string | null;
    armAnswer: unknown;
  };
  [other: string]: unknown;
}

export interface TeacherCopy {
  number: number;
  originalName: string;
  data: string;
  localState: 'present' | 'missing' | 'invalid';
  damaged?: boolean;
}

export interface HeldCommand {
  readonly waiting: number;
  release(): void;
}

export type CommandBody = (args: Record<string, unknown>) => unknown;

export interface FakeNative {
  readonly state: FakeNativeState;
  emit: ((event: string, payload: unknown) => unknown) | null;
  realtimeStatus(status: string): unknown;
  realtimeEvent(cursor: string, event: unknown, recovery?: boolean): void;
  readonly calls: { command: string; args: Record<string, unknown> }[];
  readonly commands: Record<string, CommandBody>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  fail(command: string, text: string, times?: number): void;
  hold(command: string): HeldCommand;
  define(command: string, body: CommandBody): void;
  installInto<T extends { answer(command: string, responder: (args: Record<string, unknown>) => unknown): unknown }>(ipc: T): T;
  count(command: string): number;
  onEmit(send: (event: string, payload: unknown) => void): void;
  releaseDownloads(): void;
}

export declare function createFakeNative(options?: {
  document?: string | null;
  plainLimitBytes?: number;
  serviceBaseUrl?: string | null;
  emergencyCatalog?: FakeNativeState['emergencyCatalog'];
}): FakeNative;

export declare function boundClassroomNative(service: { baseUrl: string }): FakeNative;
export declare function signedInTeacherNative(service: { baseUrl: string; on(method: string, path: string, answer: unknown): void }, teacher: unknown): FakeNative;
