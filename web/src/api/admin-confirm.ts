// The classroom administrator's confirmation before a protected action on the classroom
// computer. The password is checked by the service, never here; an empty one is refused before
// anything is sent. On a teacher's computer, and for the installation step, nothing is asked.
import { ApiError } from './errors';

export const k_msg_admin_password_wrong = '教室管理密码不正确。';

export interface AdminConfirmApp {
  readonly runtime: {
    readonly mode?: string | null | undefined;
    readonly api: { verifyClassroomAdmin(adminPassword: string): Promise<unknown> };
  };
}

export async function confirmClassroomAdmin(app: AdminConfirmApp, adminPassword: string, action = 'manage'): Promise<void> {
  if (app.runtime.mode !== 'classroom' || action === 'install') return;
  if (typeof adminPassword !== 'string' || adminPassword === '') throw new ApiError(k_msg_admin_password_wrong);
  await app.runtime.api.verifyClassroomAdmin(adminPassword);
}
