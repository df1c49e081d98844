// The set-up forms' validation rules and their messages. Lengths count code points, so a
// character outside the basic plane counts once, as the service counts it.

export const k_msg_teacher_number =
  '教师号需为 4 至 20 位字母、数字或下划线，并且至少包含一个字母。';
export const k_msg_class_name = '请填写班级名称';
export const k_msg_join_password = '教师加入密码至少需要 6 位';
export const k_msg_admin_password = '教室管理密码至少需要 8 位';
export const k_msg_join_mismatch = '两次输入的教师加入密码不一致';
export const k_msg_admin_mismatch = '两次输入的教室管理密码不一致';
export const k_msg_password_mismatch = '两次输入的密码不一致。';
export const k_msg_new_password_mismatch = '两次输入的新密码不一致。';
export const k_msg_display_name = '请填写教师姓名。';
export const k_msg_subject = '请选择任教学科。';
export const k_msg_recovery_code = '请输入账号恢复码。';
export const k_msg_create_offline = '网络不可用。创建班级需要联网，请连接网络后重试。';
export const k_msg_create_unconfirmed = '请先确认本机的班级连接规则。';

export const k_password_min = 8;
export const k_password_max = 128;
export const k_class_name_max = 30;
export const k_join_password_min = 6;
export const k_admin_password_min = 8;

const k_reserved_numbers: ReadonlySet<string> = new Set([
  'admin',
  'administrator',
  'api',
  'orvane',
  'classroom',
  'root',
  'support',
  'system',
  'teacher',
]);

export function codePoints(text: string): number {
  return [...text].length;
}

// The empty text means the value passes.
export function teacherNumberError(value: string): string {
  const number = value.trim();
  if (!/^[A-Za-z0-9_]{4,20}$/.test(number) || !/[A-Za-z]/.test(number)) return k_msg_teacher_number;
  if (k_reserved_numbers.has(number.toLowerCase())) return k_msg_teacher_number;
  return '';
}

export type PasswordLabel = '密码' | '新密码';

export function teacherPasswordError(value: string, label: PasswordLabel = '密码'): string {
  const length = codePoints(value);
  if (length < k_password_min || length > k_password_max) return `${label}需为 ${k_password_min} 至 ${k_password_max} 个字符。`;
  if (!/[A-Za-z]/.test(value) || !/[0-9]/.test(value)) return `${label}至少需要同时包含字母和数字。`;
  return '';
}

export function classNameError(value: string): string {
  const name = value.trim();
  return name === '' || codePoints(name) > k_class_name_max ? k_msg_class_name : '';
}

// The live hint under the teacher number while registering.
export function teacherNumberHint(value: string): string {
  if (value === '') return '教师号不区分字母大小写';
  return teacherNumberError(value) === '' ? '格式符合要求，是否重复将在提交注册时确认' : '至少 4 位，并包含一个字母';
}

export interface CreationValues {
  readonly className: string;
  readonly joinPassword: string;
  readonly joinConfirm: string;
  readonly adminPassword: string;
  readonly adminConfirm: string;
  readonly confirmed: boolean;
}

export interface CreationErrors {
  className?: string;
  joinPassword?: string;
  joinConfirm?: string;
  adminPassword?: string;
  adminConfirm?: string;
  general?: string;
}

// Every error of the creation form at once, so the teacher mends them in one pass.
export function creationErrors(values: CreationValues, online: boolean): CreationErrors {
  const errors: CreationErrors = {};
  const name = classNameError(values.className);
  if (name) errors.className = name;
  if (codePoints(values.joinPassword) < k_join_password_min) errors.joinPassword = k_msg_join_password;
  if (values.joinConfirm !== values.joinPassword) errors.joinConfirm = k_msg_join_mismatch;
  if (codePoints(values.adminPassword) < k_admin_password_min) errors.adminPassword = k_msg_admin_password;
  if (values.adminConfirm !== values.adminPassword) errors.adminConfirm = k_msg_admin_mismatch;
  if (!online) errors.general = k_msg_create_offline;
  else if (!values.confirmed) errors.general = k_msg_create_unconfirmed;
  return errors;
}

export type TeacherTab = 'login' | 'register' | 'recovery';

export interface TeacherValues {
  readonly teacherNumber: string;
  readonly password: string;
  readonly passwordConfirm: string;
  readonly displayName: string;
  readonly subject: string;
  readonly recoveryCode: string;
  readonly newPassword: string;
  readonly newPasswordConfirm: string;
}

export type TeacherField = keyof TeacherValues;

export interface TeacherError {
  readonly field: TeacherField | 'general';
  readonly message: string;
}

// The first error of the teacher form, in the order the form is read; null when it may go.
export function teacherError(tab: TeacherTab, values: TeacherValues): TeacherError | null {
  const number = teacherNumberError(values.teacherNumber);
  if (number) return { field: 'teacherNumber', message: number };
  if (tab === 'register') {
    const password = teacherPasswordError(values.password);
    if (password) return { field: 'password', message: password };
    if (values.passwordConfirm !== values.password) return { field: 'passwordConfirm', message: k_msg_password_mismatch };
    if (values.displayName.trim() === '') return { field: 'displayName', message: k_msg_display_name };
    if (values.subject.trim() === '') return { field: 'general', message: k_msg_subject };
  } else if (tab === 'recovery') {
    const password = teacherPasswordError(values.newPassword, '新密码');
    if (password) return { field: 'newPassword', message: password };
    if (values.recoveryCode.trim() === '') return { field: 'recoveryCode', message: k_msg_recovery_code };
    if (values.newPasswordConfirm !== values.newPassword) return { field: 'newPasswordConfirm', message: k_msg_new_password_mismatch };
  }
  return null;
}
