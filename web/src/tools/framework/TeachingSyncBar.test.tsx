// The shown cloud-copy status with the real sync engine against the fake classroom service:
// a conflict settled with the cloud copy backs the local version up first.
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useSyncExternalStore } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startClassroomService, type FakeClassroomService } from '../../../tests/fakes/classroom-service.mjs';
import { ApiClient } from '../../api/client';
import type { ApiTransports } from '../../api/native-transport';
import type { KeyValueStorage } from '../../storage/facade';
import { removeIpc } from '../../testing/fake-ipc';
import { backupKey, CloudSync, k_msg_backup_failed } from './cloud-sync';
import { k_tools_document_key } from './document';
import { statusLine, TeachingSyncBar } from './TeachingSyncBar';
import { protectedFixture } from './test-fixtures';

let service: FakeClassroomService;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(async () => {
  await service.close();
});
afterEach(() => {
  removeIpc();
  service.reset();
});

const tool = 'teaching.memos';
const key = JSON.stringify(['teacher-device', 't1']);
const texts = { keepLocal: '本机资料将覆盖云端版本。', useCloud: '云端资料将替换本机当前版本；替换前会在本机保存一份备份。', restore: '备份将替换本机当前资料。' };

async function mount(local: KeyValueStorage = localStorage) {
  const fixture = await protectedFixture();
  fixture.storage.setItem(
    k_tools_document_key,
    JSON.stringify({
      schema: 1,
      devices: { 'teacher-device': { [tool]: { version: '1.0.0', enabled: true, installedAt: 1 } } },
      preferences: {},
      activities: { [tool]: { [key]: { revision: 2, items: [{ id: 'local' }] } } },
      teachingSync: {},
    }),
  );
  service.on('GET', `/teacher/tools/${tool}`, { json: { revision: 5, items: [{ id: 'cloud' }] } });
  const api = new ApiClient({ baseUrl: `${service.baseUrl}/`, transports: {} as ApiTransports });
  api.setCredentialKind('teacher');
  api.setToken('access-1');
  const sync = new CloudSync({ teacherId: 't1', store: fixture.store, api, local, rules: {}, online: () => true, isCurrent: () => true, now: () => 7 });
  function Page() {
    useSyncExternalStore(sync.subscribe, sync.getVersion);
    return (
      <TeachingSyncBar
        status={sync.status(tool)}
        backupAvailable={sync.backupAvailable(tool)}
        texts={texts}
        sync={() => sync.sync(tool)}
        resolveSync={(choice) => sync.resolveConflict(tool, choice)}
        restoreBackup={() => sync.restoreBackup(tool)}
      />
    );
  }
  render(<Page />);
  await act(() => sync.sync(tool));
  return { fixture, local: () => fixture.store.read().activities[tool]?.[key] };
}

describe('the cloud-copy status of a teaching page', () => {
  it.each([
    [{ status: 'synced', message: '' }, '已同步到教师账号'],
    [{ status: 'checking', message: '' }, '正在检查同步…'],
    [{ status: 'conflict', message: '' }, '本机与云端资料不同，请选择保留的版本。'],
    [{ status: 'pending', message: '' }, '资料已保存在本机，等待同步。'],
    [{ status: 'unavailable', message: '服务器尚未启用教学资料同步，本机资料仍可使用。' }, '服务器尚未启用教学资料同步，本机资料仍可使用。'],
  ] as const)('reads %j as %s', (status, line) => {
    expect(statusLine(status)).toBe(line);
  });

  it('uses the cloud copy after a confirmation, with the local version backed up first', async () => {
    const user = userEvent.setup();
    localStorage.clear();
    const { local } = await mount();
    screen.getByText('本机与云端资料不同，请选择保留的版本。');
    await user.click(screen.getByRole('button', { name: '使用云端版' }));
    const dialog = await screen.findByRole('dialog', { name: '使用云端资料' });
    expect(dialog.textContent).toContain(texts.useCloud);
    await user.click(screen.getByRole('button', { name: '确认' }));
    await screen.findByText('已同步到教师账号');
    expect(JSON.parse(localStorage.getItem(backupKey('t1', tool))!)).toEqual({ savedAt: 7, data: { revision: 2, items: [{ id: 'local' }] } });
    expect(local()).toEqual({ revision: 3, items: [{ id: 'cloud' }] });
    expect(screen.getByRole('button', { name: '恢复本机备份' })).toBeTruthy();
  });

  it('shows a failed backup on the page, closes the question and keeps the local data', async () => {
    const user = userEvent.setup();
    const refusing: KeyValueStorage = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); }, removeItem: () => {} };
    const { local } = await mount(refusing);
    await user.click(screen.getByRole('button', { name: '使用云端版' }));
    await user.click(await screen.findByRole('button', { name: '确认' }));
    await screen.findByText(k_msg_backup_failed);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(local()).toEqual({ revision: 2, items: [{ id: 'local' }] });
  });
});
