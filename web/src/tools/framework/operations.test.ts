// The tool operations through the `plugins` object on the real protected store: management,
// pins, clearing, the purge of one teacher and the tools' own changes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmClassroomAdmin } from '../../api/admin-confirm';
import { ApiError } from '../../api/errors';
import type { Mode } from '../../frame/views';
import { removeIpc } from '../../testing/fake-ipc';
import { defaultTimerRecord } from '../timer/record';
import { k_msg_classroom_tool_only, k_msg_teacher_tool_only } from './catalog';
import { k_tools_document_key, type ToolDocument } from './document';
import { k_msg_tool_not_usable_center } from './derive';
import {
  k_msg_already_installed,
  k_msg_binding_changed,
  k_msg_builtin,
  k_msg_join_class_first,
  k_msg_not_installed,
  k_msg_package_other_tool,
  k_msg_picker_not_usable,
  k_msg_picker_only,
  k_msg_pin_limit,
  k_msg_teacher_only_data,
  k_msg_teaching_revision,
  k_msg_unknown_classroom_operation,
  k_msg_unknown_management,
  purgeTeacherToolData,
  type ToolRules,
} from './operations';
import { k_msg_package_permissions, officialManifest } from './package';
import { createPlugins, type Plugins } from './plugins';
import { protectedFixture, type Fixture } from './test-fixtures';

afterEach(() => removeIpc());

const now = Date.UTC(2026, 8, 1);
const classKey = (kind: string, owner: string, classId: string) => JSON.stringify([kind, owner, classId]);
const personalKey = (teacherId: string) => JSON.stringify(['teacher-device', teacherId]);
const running = { ...defaultTimerRecord(), revision: 3, phase: 'running', deadline: now + 60_000, remainingMs: 300_000 };

interface Setup {
  readonly mode: Mode;
  readonly teacherId?: string;
  readonly classId?: string | null;
  readonly document?: unknown;
  readonly rules?: ToolRules;
  readonly verify?: (password: string) => Promise<unknown>;
}

async function setup(options: Setup): Promise<{ fixture: Fixture; plugins: () => Plugins; verify: ReturnType<typeof vi.fn>; notify: ReturnType<typeof vi.fn> }> {
  const fixture = await protectedFixture(() => now);
  if (options.document !== undefined) fixture.storage.setItem(k_tools_document_key, JSON.stringify(options.document));
  const verify = vi.fn(options.verify ?? (() => Promise.resolve({ verified: true })));
  const notify = vi.fn();
  const classId = options.classId === undefined ? 'c1' : options.classId;
  const api = { verifyClassroomAdmin: verify };
  const plugins = () =>
    createPlugins(fixture.store.read(), {
      store: fixture.store,
      sync: null,
      rules: options.rules ?? {},
      mode: options.mode,
      teacherId: options.teacherId ?? (options.mode === 'teacher' ? 't1' : ''),
      currentClass: classId == null ? null : { id: classId, name: '一班', number: '100234' },
      classes: classId == null ? [] : [{ id: classId, name: '一班' }],
      roster: () => [{ id: 's1', name: '张三', number: '1', active: true }],
      now: () => now,
      confirmAdmin: (password) => confirmClassroomAdmin({ runtime: { mode: options.mode, api } }, password),
      notify,
    });
  return { fixture, plugins, verify, notify };
}

function doc(parts: Partial<Record<keyof ToolDocument, unknown>>): unknown {
  return { schema: 1, devices: {}, preferences: {}, activities: {}, teachingSync: {}, ...parts };
}

const record = (enabled = true) => ({ version: '1.0.0', enabled, installedAt: 5 });

describe('management', () => {
  it.each([
    { name: 'install of a tool of the other mode', mode: 'classroom' as Mode, tool: 'teaching.memos', op: 'install', error: k_msg_teacher_tool_only },
    { name: 'install of a classroom tool on a teacher computer', mode: 'teacher' as Mode, tool: 'classroom.timer', op: 'install', error: k_msg_classroom_tool_only },
    { name: 'install of a built-in tool', mode: 'teacher' as Mode, tool: 'classroom.pets', op: 'install', error: k_msg_builtin },
    { name: 'a second install', mode: 'teacher' as Mode, tool: 'teaching.memos', op: 'install', error: k_msg_already_installed, stored: true },
    { name: 'uninstall of a tool not installed', mode: 'teacher' as Mode, tool: 'teaching.memos', op: 'uninstall', error: k_msg_not_installed },
    { name: 'an unknown operation', mode: 'teacher' as Mode, tool: 'teaching.memos', op: 'rename', error: k_msg_unknown_management, stored: true },
    { name: 'a package of another tool', mode: 'teacher' as Mode, tool: 'teaching.memos', op: 'install', pkg: officialManifest('teaching.plans'), error: k_msg_package_other_tool },
    {
      name: 'a package with a duplicate permission',
      mode: 'teacher' as Mode,
      tool: 'teaching.memos',
      op: 'install',
      pkg: { ...officialManifest('teaching.memos'), permissions: ['personal.write', 'personal.write'] },
      error: k_msg_package_permissions,
    },
  ])('refuses $name and leaves the store unchanged', async ({ mode, tool, op, pkg, error, stored }) => {
    const kind = mode === 'teacher' ? 'teacher-device' : 'classroom-device';
    const document = doc({ devices: stored ? { [kind]: { [tool]: record() } } : {} });
    const { fixture, plugins } = await setup({ mode, document });
    const before = fixture.storage.getItem(k_tools_document_key);
    await expect(plugins().manage(tool, op, '', pkg)).rejects.toThrow(error);
    expect(fixture.storage.getItem(k_tools_document_key)).toBe(before);
  });

  it('installs with the catalog version and the time, from the catalog or a package', async () => {
    const { plugins } = await setup({ mode: 'teacher' });
    await plugins().manage('teaching.memos', 'install');
    await plugins().manage('teaching.plans', 'install', '', officialManifest('teaching.plans'));
    expect(plugins().state.devices['teacher-device']).toEqual({
      'teaching.memos': { version: '1.0.0', enabled: true, installedAt: now },
      'teaching.plans': { version: '1.0.0', enabled: true, installedAt: now },
    });
    expect(Object.keys(plugins().installed).sort()).toEqual(['classroom.learning-tasks', 'classroom.pets', 'teaching.memos', 'teaching.plans']);
  });

  it.each(['disable', 'uninstall'])('%s unpins the tool for every teacher of this computer, and enabling does not pin it again', async (op) => {
    const document = doc({
      devices: { 'teacher-device': { 'teaching.memos': record() } },
      preferences: {
        'teacher-device:t1': { favorites: ['teaching.memos', 'classroom.pets'] },
        'teacher-device:t2': { favorites: ['teaching.memos'] },
        'classroom-device:local': { favorites: ['teaching.memos'] },
      },
    });
    const { plugins } = await setup({ mode: 'teacher', document });
    await plugins().manage('teaching.memos', op);
    const preferences = plugins().state.preferences;
    expect(preferences['teacher-device:t1']?.favorites).toEqual(['classroom.pets']);
    expect(preferences['teacher-device:t2']?.favorites).toEqual([]);
    expect(preferences['classroom-device:local']?.favorites).toEqual(['teaching.memos']);
    if (op === 'disable') {
      await plugins().manage('teaching.memos', 'enable');
      expect(plugins().favorites).toEqual(['classroom.pets']);
      expect(plugins().installed['teaching.memos']?.enabled).toBe(true);
    }
  });

  it.each(['disable', 'uninstall'])('%s of the timer resets the countdowns of this device kind only', async (op) => {
    const document = doc({
      devices: { 'classroom-device': { 'classroom.timer': record() } },
      activities: {
        'classroom.timer': {
          [classKey('classroom-device', 'classroom', 'c1')]: running,
          [classKey('classroom-device', 'classroom', 'c2')]: { broken: true },
          [classKey('teacher-device', 't1', 'c1')]: running,
        },
      },
    });
    const { plugins } = await setup({ mode: 'classroom', document });
    await plugins().manage('classroom.timer', op, 'admin-pass');
    const timers = plugins().state.activities['classroom.timer']!;
    expect(timers[classKey('classroom-device', 'classroom', 'c1')]).toEqual({ ...running, revision: 4, phase: 'idle', deadline: null, remainingMs: 300_000 });
    expect(timers[classKey('classroom-device', 'classroom', 'c2')]).toEqual({ ...defaultTimerRecord(), revision: 1 });
    expect(timers[classKey('teacher-device', 't1', 'c1')]).toEqual(running);
  });

  it('keeps the data and the cloud-copy mark through uninstall and reinstall', async () => {
    const data = { revision: 7, items: [{ id: 'm1' }] };
    const mark = { localRevision: 7, cloudRevision: 3 };
    const document = doc({
      devices: { 'teacher-device': { 'teaching.memos': record() } },
      activities: { 'teaching.memos': { [personalKey('t1')]: data } },
      teachingSync: { 'teaching.memos': { [personalKey('t1')]: mark } },
    });
    const { plugins } = await setup({ mode: 'teacher', document });
    await plugins().manage('teaching.memos', 'uninstall');
    expect(plugins().installed['teaching.memos']).toBeUndefined();
    await plugins().manage('teaching.memos', 'install');
    expect(plugins().teachingData('teaching.memos')).toEqual(data);
    expect(plugins().state.teachingSync['teaching.memos']?.[personalKey('t1')]).toEqual(mark);
  });
});

describe('the classroom administrator check', () => {
  it('refuses an empty password at once and sends nothing', async () => {
    const document = doc({ devices: { 'classroom-device': { 'classroom.timer': record() } } });
    const { plugins, verify } = await setup({ mode: 'classroom', document });
    await expect(plugins().manage('classroom.timer', 'disable', '')).rejects.toThrow('教室管理密码不正确。');
    await expect(plugins().clearData('classroom.timer', '')).rejects.toThrow('教室管理密码不正确。');
    expect(verify).not.toHaveBeenCalled();
  });

  it("reports the service's refusal and changes nothing", async () => {
    const document = doc({ devices: { 'classroom-device': { 'classroom.timer': record() } } });
    const { plugins, verify } = await setup({ mode: 'classroom', document, verify: () => Promise.reject(new ApiError('教室管理密码错误，请重试。', { status: 403 })) });
    await expect(plugins().manage('classroom.timer', 'disable', 'wrong')).rejects.toThrow('教室管理密码错误，请重试。');
    expect(verify).toHaveBeenCalledWith('wrong');
    expect(plugins().installed['classroom.timer']?.enabled).toBe(true);
  });

  it('never asks for an install, nor on a teacher computer', async () => {
    const classroom = await setup({ mode: 'classroom' });
    await classroom.plugins().manage('classroom.random-picker', 'install');
    expect(classroom.verify).not.toHaveBeenCalled();
    const teacher = await setup({ mode: 'teacher', document: doc({ devices: { 'teacher-device': { 'teaching.memos': record() } } }) });
    await teacher.plugins().manage('teaching.memos', 'disable');
    expect(teacher.verify).not.toHaveBeenCalled();
  });

  it('comes after the mode refusal', async () => {
    const { plugins, verify } = await setup({ mode: 'classroom' });
    await expect(plugins().manage('teaching.memos', 'disable', 'x')).rejects.toThrow(k_msg_teacher_tool_only);
    expect(verify).not.toHaveBeenCalled();
  });
});

describe('pins', () => {
  it('pins a built-in tool without any record, recording it as installed', async () => {
    const { plugins } = await setup({ mode: 'classroom' });
    await plugins().favorite('classroom.pets');
    expect(plugins().favorites).toEqual(['classroom.pets']);
    expect(plugins().state.devices['classroom-device']).toMatchObject({ 'classroom.pets': { enabled: true, version: '1.0.0' } });
    await plugins().favorite('classroom.pets');
    expect(plugins().favorites).toEqual([]);
  });

  it('refuses a fifth pin and reads stored duplicates and extras as the first four distinct', async () => {
    const devices = { 'teacher-device': { 'teaching.memos': record(), 'teaching.plans': record(), 'teaching.timetable': record() } };
    const favorites = ['teaching.memos', 'teaching.memos', '', 'classroom.timer', 'classroom.pets', 'teaching.plans', 'teaching.timetable'];
    const { plugins } = await setup({ mode: 'teacher', document: doc({ devices, preferences: { 'teacher-device:t1': { favorites } } }) });
    // Read as its first four distinct ids; the timer is not a teacher tool and is skipped when
    // shown and dropped by the next pin.
    expect(plugins().favorites).toEqual(['teaching.memos', 'classroom.pets', 'teaching.plans']);
    await plugins().favorite('teaching.timetable');
    expect(plugins().state.preferences['teacher-device:t1']?.favorites).toEqual(['teaching.memos', 'classroom.pets', 'teaching.plans', 'teaching.timetable']);
    await expect(plugins().favorite('classroom.learning-tasks')).rejects.toThrow(k_msg_pin_limit);
    expect(plugins().favorites).toHaveLength(4);
  });

  it('refuses a disabled tool', async () => {
    const { plugins } = await setup({ mode: 'teacher', document: doc({ devices: { 'teacher-device': { 'teaching.memos': record(false) } } }) });
    await expect(plugins().favorite('teaching.memos')).rejects.toThrow(k_msg_tool_not_usable_center);
  });
});

describe('clearing data', () => {
  it("resets the current teacher's entry with a raised revision, creating one when absent", async () => {
    const document = doc({
      devices: { 'teacher-device': { 'teaching.memos': record(), 'teaching.plans': record() } },
      activities: { 'teaching.memos': { [personalKey('t1')]: { revision: 4, items: [{ id: 'a' }] }, [personalKey('t2')]: { revision: 2, items: [{ id: 'b' }] } } },
    });
    const { plugins } = await setup({ mode: 'teacher', document });
    await plugins().clearData('teaching.memos');
    await plugins().clearData('teaching.plans');
    const activities = plugins().state.activities;
    expect(activities['teaching.memos']).toEqual({
      [personalKey('t1')]: { revision: 5, items: [], settings: {} },
      [personalKey('t2')]: { revision: 2, items: [{ id: 'b' }] },
    });
    expect(activities['teaching.plans']).toEqual({ [personalKey('t1')]: { revision: 1, items: [] } });
  });

  it("resets every class's picker record and countdown on the classroom computer", async () => {
    const picked = { revision: 9, round: 3, count: 2, noRepeat: false, voice: true, excluded: ['s2'], used: ['s1'], history: [], last: null };
    const document = doc({
      devices: { 'classroom-device': { 'classroom.random-picker': record(), 'classroom.timer': record() } },
      activities: {
        'classroom.random-picker': { [classKey('classroom-device', 'classroom', 'c1')]: picked, [classKey('classroom-device', 'classroom', 'c2')]: picked },
        'classroom.timer': { [classKey('classroom-device', 'classroom', 'c1')]: running },
      },
    });
    const { plugins } = await setup({ mode: 'classroom', document });
    await plugins().clearData('classroom.random-picker', 'pw');
    await plugins().clearData('classroom.timer', 'pw');
    const fresh = { revision: 10, round: 1, count: 1, noRepeat: true, voice: false, excluded: [], used: [], history: [], last: null };
    expect(plugins().state.activities['classroom.random-picker']).toEqual({
      [classKey('classroom-device', 'classroom', 'c1')]: fresh,
      [classKey('classroom-device', 'classroom', 'c2')]: fresh,
    });
    expect(plugins().countdown).toEqual({ ...defaultTimerRecord(), revision: 4 });
  });
});

describe('purge of one teacher', () => {
  it('removes pins, data and marks named by the teacher and keeps the rest', () => {
    const document = doc({
      devices: { 'teacher-device': { 'teaching.memos': record() } },
      preferences: { 'teacher-device:t1': { favorites: ['x'] }, 'teacher-device:t11': { favorites: ['y'] } },
      activities: { 'teaching.memos': { [personalKey('t1')]: { revision: 1, items: [] }, [personalKey('t2')]: { revision: 1, items: [] }, 'not-json': {} } },
      teachingSync: { 'teaching.memos': { [personalKey('t1')]: { localRevision: 1, cloudRevision: 1 } } },
    }) as ToolDocument;
    const purged = purgeTeacherToolData(document, 't1');
    expect(purged.preferences).toEqual({ 'teacher-device:t11': { favorites: ['y'] } });
    expect(Object.keys(purged.activities['teaching.memos']!)).toEqual([personalKey('t2'), 'not-json']);
    expect(purged.teachingSync['teaching.memos']).toEqual({});
    expect(purged.devices).toBe(document.devices);
    expect(purgeTeacherToolData(document, '')).toBe(document);
  });
});

describe("the tools' own changes", () => {
  const picker: ToolRules = {
    picker: { apply: (current, operation, revision, _payload, roster) => ({ ...(current as object), revision: revision + 1, operation, drawn: roster.length }) },
  };
  const installedPicker = doc({ devices: { 'classroom-device': { 'classroom.random-picker': record() } } });

  it.each([
    { name: 'another tool', tool: 'classroom.pets', error: k_msg_picker_only },
    { name: 'a disabled picker', tool: 'classroom.random-picker', document: doc({ devices: { 'classroom-device': { 'classroom.random-picker': record(false) } } }), error: k_msg_picker_not_usable },
    { name: 'no class', tool: 'classroom.random-picker', classId: null, error: k_msg_join_class_first },
    { name: 'a page opened for another class', tool: 'classroom.random-picker', pageClass: 'c0', error: k_msg_binding_changed },
    { name: 'a picker without its rules', tool: 'classroom.random-picker', rules: {}, error: k_msg_unknown_classroom_operation },
  ])('refuses a picker change for $name', async ({ tool, document, classId, pageClass, rules, error }) => {
    const { plugins } = await setup({ mode: 'classroom', document: document ?? installedPicker, classId, rules: rules ?? picker });
    await expect(plugins().changeActivity(tool, 'draw', 0, undefined, pageClass ?? (classId === null ? undefined : 'c1'))).rejects.toThrow(error);
  });

  it("stores the picker's new record under the class key, starting from the default", async () => {
    const { plugins } = await setup({ mode: 'classroom', document: installedPicker, rules: picker });
    const next = await plugins().changeActivity('classroom.random-picker', 'draw', 0, undefined, 'c1');
    expect(next).toMatchObject({ revision: 1, round: 1, operation: 'draw', drawn: 1 });
    expect(plugins().activity('classroom.random-picker')).toEqual(next);
  });

  it('applies a teaching change on the current revision only, and only in teacher mode', async () => {
    const rules: ToolRules = { teaching: { 'teaching.memos': { apply: (current, _op, payload) => ({ ...current, items: [...current.items, payload] }) } } };
    const document = doc({ devices: { 'teacher-device': { 'teaching.memos': record() } } });
    const { plugins } = await setup({ mode: 'teacher', document, rules });
    await expect(plugins().changeTeaching('teaching.memos', 0, 'save', { id: 'm1' })).resolves.toEqual({ revision: 1, items: [{ id: 'm1' }], settings: {} });
    await expect(plugins().changeTeaching('teaching.memos', 0, 'save', { id: 'm2' })).rejects.toThrow(k_msg_teaching_revision);
    const classroom = await setup({ mode: 'classroom', rules });
    await expect(classroom.plugins().changeTeaching('classroom.learning-tasks', 0, 'save', {})).rejects.toThrow(k_msg_teacher_only_data);
  });

  it('toasts a countdown that this change finished, and returns nothing for an unchanged one', async () => {
    const finished = vi.fn();
    const rules: ToolRules = {
      countdown: {
        transition: (current, revision, operation) =>
          operation === 'complete' ? { ...(current as object), revision: revision + 1, phase: 'finished', deadline: null, remainingMs: 0 } : current,
        finished,
      },
    };
    const document = doc({ devices: { 'classroom-device': { 'classroom.timer': record() } }, activities: { 'classroom.timer': { [classKey('classroom-device', 'classroom', 'c1')]: running } } });
    const { plugins, notify } = await setup({ mode: 'classroom', document, rules });
    await expect(plugins().changeCountdown(3, 'noop')).resolves.toBeUndefined();
    expect(notify).not.toHaveBeenCalled();
    await expect(plugins().changeCountdown(3, 'complete')).resolves.toMatchObject({ phase: 'finished', revision: 4 });
    expect(notify).toHaveBeenCalledWith('课堂倒计时结束');
    expect(finished).toHaveBeenCalledTimes(1);
  });
});
