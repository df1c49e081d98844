import { describe, expect, it } from 'vitest';
import { creationKeyAfterEdit, firstTeacherKeys, keyForGeneration, releaseKeyFor, teacherKeysAfterEdit, type CreationField } from './keys';
import { setupScreenOf, stepLabel, type SetupRuntimeView } from './screen-order';

function counter() {
  let n = 0;
  return () => `k${++n}`;
}

describe('idempotency keys', () => {
  it.each([
    ['login', { register: 'k1', recovery: 'k2' }],
    ['register', { register: 'k3', recovery: 'k2' }],
    ['recovery', { register: 'k1', recovery: 'k3' }],
  ] as const)('an edit on the %s tab renews only that tab’s key', (tab, expected) => {
    const next = counter();
    expect(teacherKeysAfterEdit(firstTeacherKeys(next), tab, next)).toEqual(expected);
  });

  it.each([
    ['className', 'k1'],
    ['joinPassword', 'k1'],
    ['adminPassword', 'k1'],
    ['joinConfirm', 'old'],
    ['adminConfirm', 'old'],
    ['confirmed', 'old'],
  ] as const)('creation: an edit of %s gives %s', (field, expected) => {
    expect(creationKeyAfterEdit('old', field as CreationField, counter())).toBe(expected);
  });

  it('a change of the release generation renews the key, the same generation keeps it', () => {
    const next = counter();
    const first = { key: 'old', generation: 3 };
    expect(keyForGeneration(first, 3, next)).toBe(first);
    expect(keyForGeneration(first, 4, next)).toEqual({ key: 'k1', generation: 4 });
  });

  it.each([
    ['unchanged class and password', { key: 'a', classId: 'c1', password: 'p' }, 'c1', 'p', '', 'a'],
    ['another password', { key: 'a', classId: 'c1', password: 'p' }, 'c1', 'q', '', 'k1'],
    ['another class', { key: 'a', classId: 'c1', password: 'p' }, 'c2', 'p', '', 'k1'],
    ['first attempt', null, 'c1', 'p', '', 'k1'],
    ['a pending release key wins', { key: 'a', classId: 'c1', password: 'p' }, 'c1', 'q', 'pending', 'pending'],
  ] as const)('release: %s', (_name, previous, classId, password, pendingKey, expected) => {
    expect(releaseKeyFor(previous, classId, password, pendingKey, counter()).key).toBe(expected);
  });
});

describe('which set-up screen shows', () => {
  const base: SetupRuntimeView = { fatalError: undefined, hasClassroomIdentity: false, authenticated: false, classroomReleasePending: false };
  it.each([
    ['fresh', {}, 'mode', 'step:mode', '首次使用'],
    ['fatal wins over everything', { fatalError: 'boom', hasClassroomIdentity: true, classroomReleasePending: true }, 'mode', 'fatal', '设置完成'],
    ['classroom identity not confirmed', { hasClassroomIdentity: true }, 'mode', 'confirm-classroom', '确认当前班级'],
    ['unconfirmed but asked to release', { hasClassroomIdentity: true }, 'release-binding', 'step:release-binding', '更换班级'],
    ['pending release forces the form', { hasClassroomIdentity: true, classroomReleasePending: true }, 'create', 'step:release-binding', '更换班级'],
    ['authenticated classroom', { hasClassroomIdentity: true, authenticated: true }, 'success', 'step:success', '设置完成'],
    ['teacher', {}, 'teacher-auth', 'step:teacher-auth', '教师账号'],
    ['create', {}, 'create', 'step:create', '创建班级'],
  ] as const)('%s', (_name, change, step, expected, label) => {
    const choice = setupScreenOf({ ...base, ...change }, step);
    expect(choice.kind === 'step' ? `step:${choice.step}` : choice.kind).toBe(expected);
    expect(stepLabel(choice)).toBe(label);
  });
});
