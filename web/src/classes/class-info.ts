// Copying a class's join information for the teachers of the class, with a file as the way
// out when the clipboard refuses.
import { copyText, saveTextFile } from '../ui/text-file';

export const k_class_info_file = '班级加入信息.txt';
export const k_msg_copied = '已复制，可粘贴发送给任课教师';
export const k_msg_copy_saved = '浏览器无法复制，已为你保存班级信息文件';

export async function copyClassInfo(text: string, notify: (message: string) => void): Promise<void> {
  try {
    await copyText(text);
    notify(k_msg_copied);
  } catch {
    await saveTextFile(k_class_info_file, text);
    notify(k_msg_copy_saved);
  }
}
