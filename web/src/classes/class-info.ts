// Copying a class's join information for the teachers of the class, with a file as the way
// out when the clipboard refuses. A class number that cannot be read is never handed out as a
// blank line: nothing is copied and the teacher is told why.
import { copyText, saveTextFile } from '../ui/text-file';

export const k_class_info_file = '班级加入信息.txt';
export const k_msg_copied = '已复制，可粘贴发送给任课教师';
export const k_msg_copy_saved = '浏览器无法复制，已为你保存班级信息文件';
export const k_msg_number_unread = '无法读取班级号，未复制班级信息';

// The class as a screen shows it (see shown-text.ts): an unreadable field is empty.
export interface ClassDetails {
  readonly name: string;
  readonly number: string;
}

export type Notify = (message: string, kind?: 'success' | 'info' | 'failure') => void;

// Copies `textOf(details)`, or nothing when the class number is empty: a join text without a
// number lets no teacher join, and "已复制" would say it did.
export async function copyClassInfo<T extends ClassDetails>(details: T, textOf: (details: T) => string, notify: Notify): Promise<void> {
  if (details.number.trim() === '') {
    notify(k_msg_number_unread, 'failure');
    return;
  }
  const text = textOf(details);
  try {
    await copyText(text);
    notify(k_msg_copied);
  } catch {
    await saveTextFile(k_class_info_file, text);
    notify(k_msg_copy_saved);
  }
}
