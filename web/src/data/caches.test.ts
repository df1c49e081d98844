// The school caches over a real protected store (fake native side) and local storage.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { readJson, writeJson, type StorageFacade } from '../storage/facade';
import { createWindowProtectedStore, createWindowStorage } from '../storage/window-store';
import { persistBoundClass } from './bound-class';
import { offlineStart, k_msg_classroom_offline_unconfirmed } from './offline-start';
import { k_privacy_history_label } from './privacy';
import { SchoolStore } from './school-store';
import { emptySchoolState, pruneSchoolState, type SchoolState } from './school-state';
import {
  k_msg_teacher_offline_unconfirmed,
  k_msg_teacher_owner_unknown,
  readTeacherSnapshot,
  removeTeacherSnapshot,
  writeTeacherSnapshot,
} from './teacher-snapshot';
import { cleanToolActivity } from './tool-activity';
import type { CallRecord, RosterHistoryEntry, RosterRecord } from './service-records';

const now = Date.UTC(2026, 8, 1);
const day = 86_400_000;
let storage: StorageFacade;

function roster(overrides: Partial<RosterRecord> = {}): RosterRecord {
  return {
    revision: 3,
    students: [{ id: 's1' }, { id: 's2' }, { id: 's3' }],
    privacyDeletions: { studentIds: [], callIds: [] },
    updatedAt: null,
    updatedBy: '',
    history: [],
    ...overrides,
  };
}

function call(id: string, classId: string, createdAt: number | null, students: string[] = ['s1']): CallRecord {
  return { id, classId, createdAt, students: students.map((sid) => ({ id: sid })) } as unknown as CallRecord;
}

function history(count: number, at: (i: number) => unknown): RosterHistoryEntry[] {
  return Array.from({ length: count }, (_, i) => ({ id: `h${i}`, revision: i, at: at(i) as string, teacher: 't', teacherId: 't', label: `改名 s${i}`, studentCount: 3 }));
}

beforeEach(async () => {
  localStorage.clear();
  createFakeNative().installInto(new FakeIpc()).install();
  const store = createWindowProtectedStore(() => now);
  await store.open();
  storage = createWindowStorage(store, () => now);
});
afterEach(() => removeIpc());

describe('pruning of the remote school cache', () => {
  it.each([
    {
      name: 'a call of 31 days goes, one of 29 stays',
      state: { schema: 1, rosters: {}, calls: [call('old', 'c1', now - 31 * day), call('new', 'c1', now - 29 * day), call('undated', 'c1', null)] },
      calls: ['new'],
    },
    {
      name: 'a roster with 25 fresh history entries keeps the first 20; stale ones and bad dates go',
      state: {
        schema: 1,
        rosters: { c1: roster({ history: [...history(25, () => new Date(now - day).toISOString()), ...history(2, (i) => (i ? 'garbage' : now - 40 * day))] }) },
        calls: [],
      },
      historyIds: history(20, () => 0).map((entry) => entry.id),
    },
    {
      name: 'history without `at` falls back to `createdAt`',
      state: { schema: 1, rosters: { c1: roster({ history: [{ id: 'x', createdAt: now - day } as never, { id: 'y', createdAt: now - 60 * day } as never] }) }, calls: [] },
      historyIds: ['x'],
    },
  ])('$name', ({ state, calls, historyIds }) => {
    writeJson(storage, 'qv-remote-school-cache', state);
    const read = readJson<SchoolState>(storage, 'qv-remote-school-cache', emptySchoolState());
    const stored = JSON.parse(storage.getItem('qv-remote-school-cache') ?? 'null') as SchoolState;
    for (const result of [read, stored]) {
      if (calls) expect(result.calls.map((item) => item.id)).toEqual(calls);
      if (historyIds) expect(result.rosters.c1?.history.map((entry) => entry.id)).toEqual(historyIds);
    }
  });

  it('applies privacy deletions: erased student, the calls naming it, erased calls, relabelled history', () => {
    const state = {
      schema: 1 as const,
      rosters: {
        c1: roster({ privacyDeletions: { studentIds: ['s2'], callIds: ['gone'] }, history: history(2, () => now) }),
        c2: roster(),
      },
      calls: [
        call('three', 'c1', now, ['s1', 's2', 's3']),
        call('gone', 'c1', now, ['s1']),
        call('kept', 'c1', now, ['s3']),
        call('other-class', 'c2', now, ['s2']),
      ],
    };
    const pruned = pruneSchoolState(state, now);
    expect(pruned.rosters.c1?.students).toEqual([{ id: 's1' }, { id: 's3' }]);
    expect(pruned.rosters.c1?.history.map((entry) => entry.label)).toEqual([k_privacy_history_label, k_privacy_history_label]);
    expect(pruned.rosters.c2?.students).toHaveLength(3);
    expect(pruned.calls.map((item) => item.id)).toEqual(['kept', 'other-class']);
  });
});

describe('tool activity cleaning', () => {
  const draw = (at: number, ...students: string[]) => ({ at, students: students.map((id) => ({ id })) });
  it.each([
    {
      name: '40 fresh draws keep the first 30',
      record: { history: Array.from({ length: 40 }, () => draw(now, 's1')) },
      options: { now },
      history: 30,
    },
    {
      name: 'a draw losing its last student disappears, `last` too',
      record: { history: [draw(now, 's2'), draw(now, 's1', 's2')], last: draw(now, 's2'), used: ['s1', 's2'], excluded: ['s2'] },
      options: { now, classId: 'c1', studentIds: ['s2'] },
      history: 1,
      expected: { last: null, used: ['s1'], excluded: [] },
    },
    {
      name: 'draws of 31 days go even in other classes',
      key: '["random","t1","c9"]',
      record: { history: [draw(now - 31 * day, 's1'), draw(now, 's1')], last: draw(now - 31 * day, 's1') },
      options: { now, classId: 'c1', studentIds: ['s1'] },
      history: 1,
      expected: { last: null },
    },
    {
      name: 'clear wipes everything',
      record: { history: [draw(now, 's1')], last: draw(now, 's1'), used: ['s1'], excluded: ['s1'] },
      options: { now, clear: true },
      history: 0,
      expected: { last: null, used: [], excluded: [] },
    },
  ])('$name', ({ key = 'c1:picker', record, options, history: length, expected }) => {
    const cleaned = cleanToolActivity({ activities: { picker: { [key]: record, plain: { note: 1 } } } }, options) as {
      activities: { picker: Record<string, Record<string, unknown>> };
    };
    expect((cleaned.activities.picker[key]?.history as unknown[]).length).toBe(length);
    if (expected) expect(cleaned.activities.picker[key]).toMatchObject(expected);
    expect(cleaned.activities.picker.plain).toEqual({ note: 1 });
  });

  it('runs after every write of the remote school cache, for the JSON-array key form too', () => {
    const tools = { activities: { picker: { '["picker","t","c1"]': { history: [{ at: now, students: [{ id: 's2' }] }, { at: now, students: [{ id: 's1' }] }] } } } };
    storage.setItem('qv-plugins-v1', JSON.stringify(tools));
    writeJson(storage, 'qv-remote-school-cache', { schema: 1, rosters: { c1: roster({ privacyDeletions: { studentIds: ['s2'], callIds: [] } }) }, calls: [] });
    const after = JSON.parse(storage.getItem('qv-plugins-v1') ?? '{}');
    expect(after.activities.picker['["picker","t","c1"]'].history).toEqual([{ at: now, students: [{ id: 's1' }] }]);
  });
});

describe('teacher workspace snapshot', () => {
  const owner = { accountId: 'a1', sessionId: 'sess1', teacherId: 't1' };
  const workspace = { profile: { id: 't1', teacherNumber: '1', name: '王', subject: '数学' }, classes: [{ id: 'c1' }], files: [], school: emptySchoolState() };
  const failure = new Error('offline');

  it.each([
    { name: 'same owner', reader: owner, prior: null, classes: 1, authenticated: true, ready: true, error: 'offline' },
    { name: 'a new session id', reader: { ...owner, sessionId: 'sess2' }, prior: workspace.profile, classes: 0, authenticated: true, ready: false, error: k_msg_teacher_offline_unconfirmed },
    { name: 'another teacher without a prior profile', reader: { ...owner, teacherId: 't2' }, prior: workspace.profile, classes: 0, authenticated: false, ready: false, error: k_msg_teacher_offline_unconfirmed, authError: k_msg_teacher_owner_unknown },
  ])('$name', ({ reader, prior, classes, authenticated, ready, error, authError }) => {
    expect(writeTeacherSnapshot(storage, owner, workspace)).toBe(true);
    const start = readTeacherSnapshot(storage, reader, failure, prior);
    expect(start.classes).toHaveLength(classes);
    expect(start).toMatchObject({ authenticated, teacherWorkspaceReady: ready });
    expect(start.startupError.message).toBe(error);
    expect(start.authenticationError).toBe(authError);
  });

  it('refuses invalid owners and foreign profiles; removal with a teacher id needs that owner', () => {
    expect(writeTeacherSnapshot(storage, { ...owner, sessionId: '' }, workspace)).toBe(false);
    expect(writeTeacherSnapshot(storage, { ...owner, teacherId: 't2' }, workspace)).toBe(false);
    expect(storage.getItem('qv-teacher-workspace-v1')).toBeNull();
    writeTeacherSnapshot(storage, owner, workspace);
    removeTeacherSnapshot(storage, 't2');
    expect(storage.getItem('qv-teacher-workspace-v1')).not.toBeNull();
    removeTeacherSnapshot(storage, 't1');
    expect(storage.getItem('qv-teacher-workspace-v1')).toBeNull();
  });
});

describe('classroom offline start', () => {
  beforeEach(() => {
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1', name: '一班' }));
    localStorage.setItem('qv-classes', JSON.stringify([{ id: 'c1' }, { id: 'c2' }]));
    localStorage.setItem('qv-files', JSON.stringify([{ id: 'f1', classIds: ['c1'] }, { id: 'f2', classIds: ['c2'] }]));
    writeJson(storage, 'qv-remote-school-cache', {
      schema: 1,
      rosters: { c1: roster(), c2: roster() },
      calls: [call('k1', 'c1', now), call('k2', 'c2', now)],
    });
  });

  it.each([
    ['another class', 'c2'],
    ['no class', ''],
  ])('of %s comes up unauthenticated and empty, touching nothing', (_name, classId) => {
    const before = { ...localStorage };
    const cached = storage.getItem('qv-remote-school-cache');
    const start = offlineStart(storage, { mode: 'classroom', error: new Error('down'), classroomClassId: classId, owner: null, priorProfile: null });
    expect(start).toMatchObject({ authenticated: false, classroom: null, classes: [], files: [], school: emptySchoolState() });
    expect(start.startupError.message).toBe(k_msg_classroom_offline_unconfirmed);
    expect({ ...localStorage }).toEqual(before);
    expect(storage.getItem('qv-remote-school-cache')).toBe(cached);
  });

  it('of the bound class shows only that class', () => {
    const error = new Error('down');
    const start = offlineStart(storage, { mode: 'classroom', error, classroomClassId: 'c1', owner: null, priorProfile: null });
    expect(start.authenticated).toBe(true);
    expect(start.classes.map((item) => item.id)).toEqual(['c1']);
    expect(start.files.map((item) => item.id)).toEqual(['f1']);
    expect(Object.keys(start.school.rosters)).toEqual(['c1']);
    expect(start.school.calls.map((item) => item.id)).toEqual(['k1']);
    expect(start.startupError).toBe(error);
  });
});

describe('school store over "qv-school-v1"', () => {
  it.each([
    ['not JSON', 'garbage{'],
    ['not a school state', JSON.stringify({ schema: 1, rosters: [], calls: [] })],
  ])('replaces %s by the empty state and drops its companion', (_name, text) => {
    storage.setItem('qv-school-v1', text);
    localStorage.setItem('qv-school-v1-corrupt', 'old');
    const school = new SchoolStore(storage);
    expect(school.snapshot()).toEqual(emptySchoolState());
    expect(JSON.parse(storage.getItem('qv-school-v1') ?? 'null')).toEqual(emptySchoolState());
    expect(localStorage.getItem('qv-school-v1-corrupt')).toBeNull();
  });

  it('follows the store change notice', async () => {
    const school = new SchoolStore(storage);
    school.snapshot();
    await Promise.resolve();
    const stop = school.listen(window);
    let notified = 0;
    school.subscribe(() => (notified += 1));
    storage.setItem('qv-school-v1', JSON.stringify({ schema: 1, rosters: { c1: roster() }, calls: [] }));
    await Promise.resolve();
    expect(notified).toBe(1);
    expect(Object.keys(school.snapshot().rosters)).toEqual(['c1']);
    stop();
  });
});

describe('secrets of the bound class', () => {
  it('never reach local storage, also not from an older stored record', () => {
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1', adminPasswordHash: 'h', recoveryCode: 'r' }));
    persistBoundClass(storage, { id: 'c1', name: '一班', joinPassword: 'j', adminPassword: 'a', recoveryCodeHash: 'x', joinPasswordHash: 'y' }, { stillCurrent: () => true });
    expect(JSON.parse(localStorage.getItem('qv-classroom') ?? 'null')).toEqual({ id: 'c1', name: '一班' });
  });

  it('writes nothing once the identity or the shown record moved on', () => {
    persistBoundClass(storage, { id: 'c2' }, { stillCurrent: () => false });
    expect(localStorage.getItem('qv-classroom')).toBeNull();
  });
});
