import { describe, expect, it, vi } from 'vitest';
import { confirmClassroomAdmin } from './admin-confirm';
import { ApiError } from './errors';

function app(mode: string | null, verify: (password: string) => Promise<unknown> = async () => ({ ok: true })) {
  const verifyClassroomAdmin = vi.fn(verify);
  return { app: { runtime: { mode, api: { verifyClassroomAdmin } } }, verifyClassroomAdmin };
}

describe('classroom administrator confirmation', () => {
  it.each([
    ['teacher mode without a password', 'teacher', '', 'manage'],
    ['no mode yet', null, '', 'manage'],
    ['the installation step on the classroom computer', 'classroom', '', 'install'],
  ])('passes for %s without asking the service', async (_name, mode, password, action) => {
    const { app: a, verifyClassroomAdmin } = app(mode);
    await expect(confirmClassroomAdmin(a, password, action)).resolves.toBeUndefined();
    expect(verifyClassroomAdmin).not.toHaveBeenCalled();
  });

  it('refuses an empty password in classroom mode before any request', async () => {
    const { app: a, verifyClassroomAdmin } = app('classroom');
    await expect(confirmClassroomAdmin(a, '')).rejects.toMatchObject({ name: 'ApiError', message: '教室管理密码不正确。' });
    expect(verifyClassroomAdmin).not.toHaveBeenCalled();
  });

  it('asks the service with the password', async () => {
    const { app: a, verifyClassroomAdmin } = app('classroom');
    await confirmClassroomAdmin(a, ' secret ', 'destroy');
    expect(verifyClassroomAdmin).toHaveBeenCalledWith(' secret ');
  });

  it("the service's refusal is the failure", async () => {
    const refusal = new ApiError('管理密码错误。', { code: 'ADMIN_PASSWORD_INVALID', status: 403 });
    const { app: a } = app('classroom', () => Promise.reject(refusal));
    await expect(confirmClassroomAdmin(a, 'wrong')).rejects.toBe(refusal);
  });
});
