// The texts this computer hands out after set-up: the join text for the class's teachers, the
// class recovery file and the teacher's recovery-code file, and the print window of the join text.

export interface ClassPaper {
  readonly name: string;
  readonly number: string;
}

export const k_print_title = '班级加入信息';
export const k_print_style = 'font:20px/2 sans-serif;white-space:pre-wrap;padding:36px';
export const k_msg_print_blocked = '打印窗口被浏览器拦截，请允许弹出窗口后重试';
export const k_msg_recovery_saved = '恢复信息已保存，请妥善保管';
export const k_msg_code_copied = '恢复码已复制';
export const k_msg_code_file_saved = '恢复码文件已保存';

export function joinText(classroom: ClassPaper, joinPassword: string): string {
  return [`班级：${classroom.name}`, `班级号：${classroom.number}`, `教师加入密码：${joinPassword}`, '请在“Orvane”教师端选择“加入班级”。'].join('\n');
}

export function classRecoveryFileName(className: string): string {
  return `${className}-恢复信息.txt`;
}

export function classRecoveryText(classroom: ClassPaper, code: string): string {
  return [
    'Orvane · 班级恢复信息',
    `班级：${classroom.name}`,
    `班级号：${classroom.number}`,
    `班级恢复码：${code}`,
    '',
    '请由班主任或信息管理员妥善保管，不要提供给普通教师或学生。更换或重装教室电脑时需要此恢复码及教室管理密码。',
  ].join('\n');
}

export function teacherCodeFileName(teacherNumber: string): string {
  return `教师账号-${teacherNumber}-恢复码.txt`;
}

export function teacherCodeText(teacherNumber: string, code: string): string {
  return [
    'Orvane · 教师账号恢复码',
    `教师号：${teacherNumber}`,
    `恢复码：${code}`,
    '',
    '恢复码用于忘记密码时重设账号，请单独妥善保管，不要发送给他人。更换电脑可直接使用教师号和密码登录。',
  ].join('\n');
}

export type OpenWindow = (url: string, target: string, features: string) => Window | null;

// The class name is typed by the user, so the text goes in as text and never as markup.
export function printJoinText(text: string, open: OpenWindow = (url, target, features) => window.open(url, target, features)): boolean {
  const popup = open('', '_blank', 'width=700,height=700');
  if (popup == null) return false;
  const doc = popup.document;
  doc.title = k_print_title;
  const block = doc.createElement('pre');
  // Through the style object: a style attribute in markup would be refused by the content policy.
  block.style.cssText = k_print_style;
  block.textContent = text;
  doc.body.replaceChildren(block);
  popup.focus();
  popup.print();
  return true;
}
