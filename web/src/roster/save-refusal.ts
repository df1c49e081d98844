// Why a roster change may not go out, naming the student at fault: a field the service sent in a
// form this page cannot read is never sent back as empty text unless the teacher filled it in,
// and a rule that one student breaks names that student, so a teacher editing someone else
// learns which row to mend. Pure.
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

export function unreadMessage(who: string, field: StudentField): string {
  return `${who}的${k_field_labels[field]}无法读取，请先编辑这位学生并重新填写。`;
}

export function unreadFieldMessage(field: StudentField): string {
  return `原${k_field_labels[field]}无法读取，请重新填写。`;
}

// The student as a teacher finds it in the list: the label, or, without a readable name, the
// position in the roster and the number.
export function whoIs(student: StudentDraft, index: number): string {
  const name = student.name.trim();
  if (name !== '') return studentLabel({ ...student, name });
  const number = student.number ?? '';
  return `名单第 ${index + 1} 位学生${number !== '' ? `（${number}号）` : ''}`;
}

// The refusal of a change from `stored` (as read from the roster) to `result`, or null when it
// may be sent.
export function rosterChangeRefusal(stored: readonly Student[], result: readonly Student[]): RosterRefusal | null {
  const before = new Map(stored.filter((student) => student.id !== '').map((student) => [student.id, student]));
  for (const [index, student] of result.entries()) {
    for (const field of before.get(student.id)?.unread ?? []) {
      if (student[field].trim() === '') {
        return new RosterRefusal(unreadMessage(whoIs(student, index), field), student.id, field, unreadFieldMessage(field));
      }
    }
  }
  const fault = rosterFault(result);
  if (fault == null) return null;
  const index = fault.index != null ? blamed(before, result, fault.index, fault.field) : null;
  const student = index != null ? result[index] : undefined;
  if (index == null || student == null) return new RosterRefusal(fault.message, null, null, fault.message);
  return new RosterRefusal(`${whoIs(student, index)}：${fault.message}`, student.id, fault.field, fault.message);
}

// A repeated number is the rules' fault of the later student; when that one kept its number
// and an earlier one just took it, the change is the earlier one's, and so is the refusal.
function blamed(before: ReadonlyMap<string, Student>, result: readonly Student[], index: number, field: StudentField | null): number {
  if (field !== 'number') return index;
  const later = result[index]!;
  if (before.get(later.id)?.number !== later.number) return index;
  const earlier = result.findIndex((student) => student.number === later.number);
  const taken = result[earlier];
  return taken != null && earlier < index && before.get(taken.id)?.number !== taken.number ? earlier : index;
}
