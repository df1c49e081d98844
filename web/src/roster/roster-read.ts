// A chosen roster file's bytes read into rows, the same way on the page's thread (tests) and in
// the reading worker: a .csv file as UTF-8 delimited text, an .xlsx workbook through the bounded
// workbook reader. Every workbook that cannot be read, for whatever reason, gives one message.
import { parseDelimited, type Rows } from './delimited';
import { failed, ok, type Outcome } from './rules';
import { readWorkbookRows } from './xlsx-rows';

export const k_msg_workbook_unreadable = '无法读取名单。请检查文件格式和行数，并重新保存为 .xlsx；每次最多 1000 名学生。';

export type RosterFileKind = 'csv' | 'xlsx';

export async function readRosterBytes(kind: RosterFileKind, data: ArrayBuffer): Promise<Outcome<Rows>> {
  if (kind === 'csv') return parseDelimited(new TextDecoder('utf-8').decode(data));
  try {
    return ok(await readWorkbookRows(new Uint8Array(data)));
  } catch {
    return failed(k_msg_workbook_unreadable);
  }
}
