// Saving a text as a file the user keeps (diagnostics, exports): UTF-8 with a byte-order mark,
// so that Windows programs open Chinese text correctly. Rejects when the download cannot start.
import { saveDataFile } from './save-file';

const k_byte_order_mark = '\uFEFF';

export async function saveTextFile(fileName: string, text: string, type = 'text/plain'): Promise<void> {
  const data = new Blob([k_byte_order_mark, text], { type: `${type};charset=utf-8` });
  saveDataFile(data, fileName);
}

// Copies a text to the clipboard; rejects when the web view refuses.
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText == null) throw new Error('clipboard unavailable');
  await navigator.clipboard.writeText(text);
}
