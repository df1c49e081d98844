// What a roster change sends, and why it may not go out. A field the service sent in a form
// this page cannot read goes back as it came unless the teacher filled it in: a save never sends
// an empty text in its place. A rule that one student breaks names that student, so a teacher
// editing someone else learns which row to mend. Pure.
import { rosterFault, studentLabel, type Student, type StudentDraft, type StudentField } from './rules';

export const k_field_labels: Readonly<Record<StudentField, string>> = { name: '姓名', number: '班内编号', group: '小组编号' };

// `studentId` and `field` say where the fault is, so the dialog editing that student can show
// `fieldMessage` beside the field; everywhere else the message names the student.
export class RosterRefusal extends Error {
  readonly studentId: string | null;
  readonly field: StudentField | null;
  readonly fieldMessage: string;

  constructor(message: string, studentId: string | null, field: StudentField | null, fieldMessage: string) {
    super(message);
    this.name = 'RosterRefusal';
    this.studentId = studentId;
    this.field = field;
    this.fieldMessage = fieldMessage;
  }
}

// The note beside a field the page could not read.
export function unreadFieldNote(field: StudentField): string {
  return `原${k_field_labels[field]}无法读取，留空则保留原内容。`;
}

// The student as a teacher finds it in the list: the label, or, without a readable name, the
// position in the roster and the number.
export function whoIs(student: StudentDraft, index: number): string {
  const name = student.name.trim();
  if (name !== '') return studentLabel({ ...student, name });
  const number = student.number ?? '';
  return `名单第 ${index + 1} 位学生${number !== '' ? `（${number}号）` : ''}`;
}

type Stored = ReadonlyMap<string, Student>;

function byId(stored: readonly Student[]): Stored {
  return new Map(stored.filter((student) => student.id !== '').map((student) => [student.id, student]));
}

// A field of a stored student that the page could not read and the change left empty: it goes
// out as the service sent it.
function isKept(before: Stored, student: Student, field: StudentField): boolean {
  const unread = before.get(student.id)?.unread;
  return unread != null && field in unread && student[field].trim() === '';
}

// The refusal of a change from `stored` (as read from the roster) to `result`, or null when it
// may be sent.
export function rosterChangeRefusal(stored: readonly Student[], result: readonly Student[]): RosterRefusal | null {
  const before = byId(stored);
  const fault = rosterFault(result, (index, field) => isKept(before, result[index]!, field));
  if (fault == null) return null;
  const index = fault.index != null ? blamed(before, result, fault.index, fault.field) : null;
  const student = index != null ? result[index] : undefined;
  if (index == null || student == null) return new RosterRefusal(fault.message, null, null, fault.message);
  return new RosterRefusal(`${whoIs(student, index)}：${fault.message}`, student.id, fault.field, fault.message);
}

// A repeated number is the rules' fault of the later student; when that one kept its number
// and an earlier one just took it, the change is the earlier one's, and so is the refusal.
function blamed(before: Stored, result: readonly Student[], index: number, field: StudentField | null): number {
  if (field !== 'number') return index;
  const later = result[index]!;
  if (before.get(later.id)?.number !== later.number) return index;
  const earlier = result.findIndex((student) => student.number === later.number);
  const taken = result[earlier];
  return taken != null && earlier < index && before.get(taken.id)?.number !== taken.number ? earlier : index;
}

export interface SentStudent {
  readonly id?: string;
  readonly name: unknown;
  readonly number: unknown;
  readonly group: unknown;
  readonly active: boolean;
}

// The students as the save sends them: an id only for a student of the stored roster (a new
// one gets its id from the service), and every unread field the change left empty as it came.
export function rosterPayload(stored: readonly Student[], result: readonly Student[]): SentStudent[] {
  const before = byId(stored);
  const field = (student: Student, name: StudentField): unknown => (isKept(before, student, name) ? before.get(student.id)!.unread![name] : student[name]);
  return result.map((student) => ({
    ...(before.has(student.id) ? { id: student.id } : {}),
    name: field(student, 'name'),
    number: field(student, 'number') ?? '',
    group: field(student, 'group') ?? '',
    active: student.active !== false,
  }));
}
