import { describe, expect, it } from 'vitest';
import {
  creationErrors,
  k_msg_admin_mismatch,
  k_msg_admin_password,
  k_msg_class_name,
  k_msg_create_offline,
  k_msg_create_unconfirmed,
  k_msg_join_mismatch,
  k_msg_join_password,
  k_msg_teacher_number,
  teacherError,
  teacherNumberError,
  teacherPasswordError,
  type TeacherValues,
} from './rules';

describe('teacher number', () => {
  it.each([
    ['lin_2024', ''],
    ['  lin1  ', ''],
    ['abcd', ''],
    ['a'.repeat(20), ''],
    ['a'.repeat(21), k_msg_teacher_number],
    ['abc', k_msg_teacher_number],
    ['1234', k_msg_teacher_number],
    ['____', k_msg_teacher_number],
    ['lin-1', k_msg_teacher_number],
    ['ｌｉｎ１２', k_msg_teacher_number],
    ['Orvane', k_msg_teacher_number],
    ['ADMIN', k_msg_teacher_number],
    ['Administrator', k_msg_teacher_number],
    ['teacher', k_msg_teacher_number],
    ['teacher1', ''],
  ])('%j → %j', (value, expected) => {
    expect(teacherNumberError(value)).toBe(expected);
  });
});

describe('teacher password', () => {
  it.each([
    ['abcdefg1', '密码', ''],
    ['abcdef1', '密码', '密码需为 8 至 128 个字符。'],
    // Seven code points, eight UTF-16 units: too short.
    ['abcde1😀', '密码', '密码需为 8 至 128 个字符。'],
    // Eight code points, nine UTF-16 units: long enough.
    ['abcdef1😀', '密码', ''],
    [`a1${'x'.repeat(126)}`, '密码', ''],
    [`a1${'x'.repeat(127)}`, '新密码', '新密码需为 8 至 128 个字符。'],
    // 128 astral characters are 256 UTF-16 units but still 128 characters.
    [`a1${'😀'.repeat(126)}`, '密码', ''],
    ['abcdefgh', '新密码', '新密码至少需要同时包含字母和数字。'],
    ['12345678', '密码', '密码至少需要同时包含字母和数字。'],
    ['ａｂｃｄ１２３４', '密码', '密码至少需要同时包含字母和数字。'],
  ] as const)('%j as %s → %j', (value, label, expected) => {
    expect(teacherPasswordError(value, label)).toBe(expected);
  });
});

describe('class creation shows every error at once', () => {
  const good = { className: ' 高一（1）班 ', joinPassword: '123456', joinConfirm: '123456', adminPassword: '12345678', adminConfirm: '12345678', confirmed: true };
  it.each([
    ['valid', good, true, {}],
    ['all wrong', { className: '  ', joinPassword: '12345', joinConfirm: 'x', adminPassword: '1234567', adminConfirm: '', confirmed: false }, true, {
      className: k_msg_class_name,
      joinPassword: k_msg_join_password,
      joinConfirm: k_msg_join_mismatch,
      adminPassword: k_msg_admin_password,
      adminConfirm: k_msg_admin_mismatch,
      general: k_msg_create_unconfirmed,
    }],
    ['31 characters', { ...good, className: '班'.repeat(31) }, true, { className: k_msg_class_name }],
    ['30 characters after trimming', { ...good, className: ` ${'班'.repeat(30)} ` }, true, {}],
    ['offline wins over the box', { ...good, confirmed: false }, false, { general: k_msg_create_offline }],
  ] as const)('%s', (_name, values, online, expected) => {
    expect(creationErrors(values, online)).toEqual(expected);
  });
});

describe('teacher form: the first error in reading order', () => {
  const base: TeacherValues = {
    teacherNumber: 'lin01',
    password: 'abcdefg1',
    passwordConfirm: 'abcdefg1',
    displayName: '林老师',
    subject: '数学',
    recoveryCode: 'CODE',
    newPassword: 'newpass12',
    newPasswordConfirm: 'newpass12',
  };
  it.each([
    ['login', {}, null],
    ['login', { password: '' }, null],
    ['login', { teacherNumber: 'root' }, 'teacherNumber'],
    ['register', {}, null],
    ['register', { password: 'short1', teacherNumber: 'x' }, 'teacherNumber'],
    ['register', { password: 'short1' }, 'password'],
    ['register', { passwordConfirm: 'abcdefg2' }, 'passwordConfirm'],
    ['register', { displayName: '   ' }, 'displayName'],
    ['register', { subject: '' }, 'general'],
    ['recovery', {}, null],
    ['recovery', { newPassword: 'onlyletters' }, 'newPassword'],
    ['recovery', { recoveryCode: '  ' }, 'recoveryCode'],
    ['recovery', { newPasswordConfirm: 'other' }, 'newPasswordConfirm'],
  ] as const)('%s %j → %s', (tab, change, field) => {
    expect(teacherError(tab, { ...base, ...change })?.field ?? null).toBe(field);
  });
});
