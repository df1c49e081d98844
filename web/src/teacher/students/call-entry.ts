// Where the students page hands over to the calls: it opens the dialog of type "call" with the
// class and the chosen students. The calls screens register that dialog and read its payload
// with `readCallDialogPayload`; nothing else of the students page is shared with them.
import type { Modal } from '../../app/app-object';
import type { ClassRecord } from '../../data/service-records';

export const k_call_dialog = 'call';

export interface CallDialogPayload {
  readonly classInfo: ClassRecord;
  readonly studentIds: readonly string[];
}

export function callDialog(classInfo: ClassRecord, studentIds: readonly string[]): Modal {
  const payload: CallDialogPayload = { classInfo, studentIds: [...studentIds] };
  return { type: k_call_dialog, payload };
}

// The payload of an open call dialog, or null when the dialog was opened some other way.
export function readCallDialogPayload(payload: unknown): CallDialogPayload | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { classInfo, studentIds } = payload as Partial<CallDialogPayload>;
  if (classInfo == null || typeof classInfo.id !== 'string') return null;
  if (!Array.isArray(studentIds) || !studentIds.every((id) => typeof id === 'string')) return null;
  return { classInfo, studentIds };
}
