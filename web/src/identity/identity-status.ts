// `IdentityStatus` as the runtime reads it: a member of the wrong type reads as false or empty,
// never as a failure, so a native side one version apart cannot stop the start.
import type { TeacherCacheOwner } from '../native/records';

export interface ReadIdentityStatus {
  readonly deviceId: string;
  readonly classroomDeviceId: string;
  readonly deviceName: string;
  readonly hasLegacyTeacherToken: boolean;
  readonly hasTeacherSession: boolean;
  readonly teacherSessionCorrupted: boolean;
  readonly teacherCacheOwner: TeacherCacheOwner | null;
  readonly hasClassroomIdentity: boolean;
  readonly classroomReleasePending: boolean;
  readonly classroomReleaseKey: string;
  readonly classroomClassId: string;
  readonly classroomBindingId: string;
}

export const k_default_device_name = 'Windows 电脑';

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function flag(value: unknown): boolean {
  return value === true;
}

function owner(value: unknown): TeacherCacheOwner | null {
  if (value === null || typeof value !== 'object') return null;
  const { accountId, sessionId, teacherId } = value as Record<string, unknown>;
  if (!text(accountId) || !text(sessionId) || !text(teacherId)) return null;
  return { accountId: accountId as string, sessionId: sessionId as string, teacherId: teacherId as string };
}

export function readIdentityStatus(value: unknown): ReadIdentityStatus {
  const status = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const deviceId = text(status.deviceId);
  return {
    deviceId,
    classroomDeviceId: text(status.classroomDeviceId) || deviceId,
    deviceName: text(status.deviceName) || k_default_device_name,
    hasLegacyTeacherToken: flag(status.hasLegacyTeacherToken),
    hasTeacherSession: flag(status.hasTeacherSession),
    teacherSessionCorrupted: flag(status.teacherSessionCorrupted),
    teacherCacheOwner: owner(status.teacherCacheOwner),
    hasClassroomIdentity: flag(status.hasClassroomIdentity),
    classroomReleasePending: flag(status.classroomReleasePending),
    classroomReleaseKey: text(status.classroomReleaseKey),
    classroomClassId: text(status.classroomClassId),
    classroomBindingId: text(status.classroomBindingId),
  };
}
