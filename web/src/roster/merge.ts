// An import merged into the current roster: added after it, or replacing it while keeping the
// identity (and so the pets, calls and history) of every student it recognises by number, or
// by name where neither side has a number.
import { failed, ok, rosterError, type ImportMode, type Outcome, type Student, type StudentDraft } from './rules';
import { rosterChangeRefusal } from './saving';

export function mergeImport(
  current: readonly Student[],
  imported: readonly StudentDraft[],
  mode: ImportMode,
  newId: () => string,
): Outcome<Student[]> {
  const incoming = imported.map((student) => ({
    name: student.name.trim(),
    number: (student.number ?? '').trim(),
    group: (student.group ?? '').trim(),
    active: true,
  }));
  const importError = rosterError(incoming);
  if (importError !== '') return failed(importError);
  let result: Student[];
  if (mode === 'add') {
    result = [...current, ...incoming.map((student) => ({ ...student, id: newId() }))];
  } else {
    const matched = new Set<number>();
    result = incoming.map((student) => {
      const at = current.findIndex((candidate, index) => {
        if (matched.has(index)) return false;
        if (student.number !== '') return candidate.number === student.number;
        return candidate.number === '' && candidate.name === student.name;
      });
      if (at < 0) return { ...student, id: newId() };
      matched.add(at);
      const match = current[at]!;
      return { ...student, id: match.id, group: student.group !== '' ? student.group : match.group };
    });
  }
  // The merged list names the student at fault: it may be one of the current roster.
  const refusal = rosterChangeRefusal(current, result);
  return refusal != null ? failed(refusal.message) : ok(result);
}
