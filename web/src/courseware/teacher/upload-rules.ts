// The rules of the teacher's courseware library and upload drawer, free of any framework:
// ownership, version numbers and labels, Beijing dates, the file and form checks, the same-title
// search, the library's filters and the texts built from them.
import type { CoursewareFile } from '../../data/service-records';
import { shownText } from '../../ui/shown-text';

export const k_msg_bad_extension = '支持 .pptx、.ppt、.docx 和 .doc 文件，请重新选择。';
export const k_msg_doc_too_large = 'DOC 文件不能超过 32 MiB，请另存为 DOCX 后上传。';
export const k_msg_empty_file = '文件为空或已损坏，请重新保存文件后上传。';
export const k_msg_no_file = '请先选择一份 PPT 或 Word 课件。';
export const k_msg_no_title = '请填写课件标题。';
export const k_msg_no_date = '请选择上课日期。';
export const k_msg_no_class = '请至少选择一个目标班级。';
export const k_msg_offline = '当前网络不可用，请联网后重新上传。';
export const k_msg_not_owner = '只能更新自己上传的课件。';
export const k_msg_upload_failed = '上传失败，请重试。';
export const k_msg_retry_later = '请稍后重试。';
export const k_note_refresh_prefix = '状态刷新暂未完成：';
export const k_note_local_copy_prefix = '本机历史留存未完成：';
export const k_note_keep_original = ' 请保留原文件。';
export const k_default_subject = '数学';
export const k_doc_limit_bytes = 33_554_432;
export const k_accepted_types = '.pptx,.ppt,.docx,.doc';

const k_extensions = ['.pptx', '.ppt', '.docx', '.doc'];
const k_beijing_offset_ms = 8 * 3_600_000;

// --- ownership, versions, times ---

export interface TeacherIdentity {
  readonly id: string;
  readonly name: string;
}

type OwnedRecord = Pick<CoursewareFile, 'ownerId' | 'teacher'>;

// The owner id decides; the display name only stands in for a record that carries no owner id.
export function isOwnRecord(record: OwnedRecord, teacher: TeacherIdentity): boolean {
  if (record.ownerId !== '') return teacher.id !== '' && record.ownerId === teacher.id;
  return teacher.name !== '' && shownText(record.teacher) === teacher.name;
}

function versionText(version: unknown): string | null {
  if (version == null) return null;
  const text = String(version).trim();
  return text === '' ? null : text.replace(/^[vV]/, '');
}

export function versionNumber(version: unknown): number {
  const text = versionText(version);
  if (text == null || !/^\d+(\.\d+)?$/.test(text)) return 1;
  const value = Number(text);
  return Number.isFinite(value) ? value : 1;
}

export function versionLabel(version: unknown): string {
  return `v${versionText(version) ?? '1'}`;
}

function beijingIso(ms: number): string {
  return new Date(ms + k_beijing_offset_ms).toISOString();
}

// "YYYY-MM-DD HH:MM" in Beijing time; an empty or unreadable time is "刚刚".
export function timeLabel(time: string | number | null | undefined): string {
  if (time == null || time === '') return '刚刚';
  const ms = typeof time === 'number' ? time : Date.parse(time);
  if (!Number.isFinite(ms)) return '刚刚';
  const iso = beijingIso(ms);
  return `${iso.slice(0, 10)} ${iso.slice(11, 16)}`;
}

// --- the chosen file ---

export interface ChosenFile {
  readonly name: string;
  readonly size: number;
}

// The first refusal of a chosen file, or null when it is accepted.
export function checkChosenFile(file: ChosenFile): string | null {
  const lower = file.name.toLowerCase();
  const extension = k_extensions.find((item) => lower.endsWith(item));
  if (extension == null) return k_msg_bad_extension;
  if (extension === '.doc' && file.size > k_doc_limit_bytes) return k_msg_doc_too_large;
  if (file.size <= 0) return k_msg_empty_file;
  return null;
}

export function titleFromFileName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// One decimal of MiB, but a file that has bytes never reads as "0.0 MB".
export function fileSizeText(bytes: number): string {
  const tenths = Math.round((bytes / 1_048_576) * 10);
  const shown = bytes > 0 ? Math.max(1, tenths) : 0;
  return `${(shown / 10).toFixed(1)} MB · 点击重新选择`;
}

// --- the form ---

export interface UploadForm {
  readonly file: ChosenFile | null;
  readonly title: string;
  readonly lessonDate: string;
  readonly classIds: readonly string[];
  readonly online: boolean;
}

// What a message of the drawer concerns, and so where it shows: by its field, or by the
// action's button.
export type UploadPlace = 'file' | 'title' | 'date' | 'classes' | 'action';

export interface UploadProblem {
  readonly place: UploadPlace;
  readonly text: string;
}

// Every check the form fails, in the order they are checked.
export function uploadFormProblems(form: UploadForm): UploadProblem[] {
  const problems: UploadProblem[] = [];
  if (form.file == null) problems.push({ place: 'file', text: k_msg_no_file });
  if (form.title.trim() === '') problems.push({ place: 'title', text: k_msg_no_title });
  if (form.lessonDate === '') problems.push({ place: 'date', text: k_msg_no_date });
  if (form.classIds.length === 0) problems.push({ place: 'classes', text: k_msg_no_class });
  if (!form.online) problems.push({ place: 'action', text: k_msg_offline });
  return problems;
}

// The first check the form fails, shown when the teacher presses the button.
export function checkUploadForm(form: UploadForm): UploadProblem | null {
  return uploadFormProblems(form)[0] ?? null;
}

// A shown problem stays only while the form still fails that check.
export function problemHolds(problem: UploadProblem, form: UploadForm): boolean {
  return uploadFormProblems(form).some((each) => each.text === problem.text);
}

// The first record, in list order, with exactly the same trimmed title that shares a class
// with the selection.
export function findSameTitle(
  files: readonly CoursewareFile[],
  title: string,
  classIds: readonly string[],
): CoursewareFile | null {
  const wanted = title.trim();
  return files.find((file) => shownText(file.title).trim() === wanted && file.classIds.some((id) => classIds.includes(id))) ?? null;
}

// The target classes of a version update or restore: the record's classes still joined.
export function joinedTargets(record: Pick<CoursewareFile, 'classIds'>, joined: readonly { readonly id: string }[]): string[] {
  return record.classIds.filter((id) => joined.some((item) => item.id === id));
}

export function coursewareIdOf(record: Pick<CoursewareFile, 'coursewareId' | 'id'>): string {
  return record.coursewareId !== '' ? record.coursewareId : record.id;
}

// The message after a published upload and its toast.
export function publishedTexts(classCount: number, notes: readonly string[]): { message: string; toast: string } {
  return {
    message: notes.join(' '),
    toast: [`课件已发布到 ${classCount} 个班级`, ...notes].join('；'),
  };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

export function refreshNote(error: unknown): string {
  return k_note_refresh_prefix + (errorText(error) || k_msg_retry_later);
}

export function localCopyNote(error: unknown): string {
  return k_note_local_copy_prefix + (errorText(error) || k_msg_retry_later) + k_note_keep_original;
}

// --- the library ---

export type LibraryTab = 'all' | 'mine';

export interface LibraryFilter {
  readonly tab: LibraryTab;
  readonly search: string;
  readonly subject: string;
  readonly date: string;
}

export const k_empty_filter: LibraryFilter = { tab: 'all', search: '', subject: '', date: '' };

export function classRecords(files: readonly CoursewareFile[], classId: string | null): CoursewareFile[] {
  return classId == null ? [] : files.filter((file) => file.classIds.includes(classId));
}

export function subjectChoices(records: readonly CoursewareFile[]): string[] {
  const seen: string[] = [];
  for (const subject of records.map((record) => shownText(record.subject))) if (subject !== '' && !seen.includes(subject)) seen.push(subject);
  return seen;
}

export function dateChoices(records: readonly CoursewareFile[]): string[] {
  const seen: string[] = [];
  for (const date of records.map((record) => shownText(record.date))) if (date !== '' && !seen.includes(date)) seen.push(date);
  return seen.sort().reverse();
}

export function filterRecords(records: readonly CoursewareFile[], filter: LibraryFilter, teacher: TeacherIdentity): CoursewareFile[] {
  const search = filter.search.toLowerCase();
  return records.filter((record) => {
    if (filter.tab === 'mine' && !isOwnRecord(record, teacher)) return false;
    if (search !== '' && !`${shownText(record.title)} ${shownText(record.teacher)}`.toLowerCase().includes(search)) return false;
    if (filter.subject !== '' && shownText(record.subject) !== filter.subject) return false;
    if (filter.date !== '' && shownText(record.date) !== filter.date) return false;
    return true;
  });
}

export function librarySummary(records: readonly CoursewareFile[]): string {
  const ready = records.filter((record) => record.status === 'ready').length;
  return `教室已下载 ${ready} · 待同步 ${records.length - ready}`;
}

export function removalText(title: string, className: string): string {
  return `「${title}」将从${className}移除。其他已发布班级不受影响。`;
}

export function sameTitleSubtitle(record: Pick<CoursewareFile, 'title' | 'version'>): string {
  return `「${shownText(record.title)}」已经发布，当前版本 ${versionLabel(record.version)}。`;
}
