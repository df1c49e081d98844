// Joining and leaving a class: what the join dialog and the leave confirmation change in the
// application once the service agreed.
import { isObject } from '../api/errors';
import type { AppObject } from '../app/app-object';
import { mapClass, type ClassRecord, type ServiceClass } from '../data/service-records';

export const k_msg_left = '已退出班级，班级内原有课件仍保留';

// Every whitespace character goes, the ideographic space too.
export function cleanClassNumber(value: string): string {
  return value.replace(/\s/gu, '');
}

export function joinedClassOf(reply: unknown): ClassRecord | null {
  const record = isObject(reply) ? reply : {};
  const service = isObject(record.class) ? record.class : null;
  if (service == null || typeof service.id !== 'string' || service.id === '') return null;
  const membership = isObject(record.membership) ? record.membership : {};
  return {
    ...mapClass(service as unknown as ServiceClass),
    subject: typeof membership.subject === 'string' ? membership.subject : '',
    joinedAt: typeof membership.joinedAt === 'string' ? membership.joinedAt : null,
  };
}

export function acceptJoinedClass(app: AppObject, joined: ClassRecord): void {
  app.setClasses((classes) =>
    classes.some((item) => item.id === joined.id) ? classes.map((item) => (item.id === joined.id ? joined : item)) : [...classes, joined],
  );
  app.setActiveClassId(joined.id);
  // A failed load leaves the class joined; the next sync fills it.
  void app.school.refreshClass(joined.id).catch(() => {});
}

// Nothing changes unless the service agreed.
export async function leaveClass(app: AppObject, classId: string): Promise<void> {
  await app.api.leaveClass(classId);
  const remaining = app.classes.filter((item) => item.id !== classId);
  app.setClasses(remaining);
  app.setFiles((files) =>
    files.flatMap((file) => {
      if (!file.classIds.includes(classId)) return [file];
      const classIds = file.classIds.filter((id) => id !== classId);
      return classIds.length > 0 ? [{ ...file, classIds }] : [];
    }),
  );
  app.school.removeClass(classId);
  if (app.activeClassId === classId || app.activeClassId == null) app.setActiveClassId(remaining[0]?.id ?? null);
  app.notify(k_msg_left, 'success');
}
