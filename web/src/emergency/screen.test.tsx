// The emergency screen as the program reaches it: the registered screen behind the failure
// screen's entry, over the fake native side.
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { collectRegistrations } from '../app/registrations';
import { StartupError } from '../identity/texts';
import { FailureScreen } from '../startup/FailureScreen';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';

const k_catalog = {
  // 2027-01-15 08:30:00 UTC, 16:30 in Beijing.
  checkedAt: Date.UTC(2027, 0, 15, 8, 30) / 1000,
  expiresAt: Date.UTC(2027, 0, 22, 8, 30) / 1000,
  files: [
    { publicationId: 'pub-1', versionId: 'ver-1', name: '第一课.pptx', sizeBytes: 1024 },
    { publicationId: 'pub-2', versionId: 'ver-2', name: '第二课.docx', sizeBytes: 2048 },
  ],
};

let native: FakeNative;

function showFailure() {
  const registry = collectRegistrations();
  render(
    <FailureScreen
      error={new StartupError('private-cache', 'CACHE_DECRYPT_FAILED')}
      stage="bootstrap"
      emergencyScreen={registry.emergencyScreen}
    />,
  );
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('qv-mode', '"classroom"');
  document.body.innerHTML = '<div id="root"></div>';
  native = createFakeNative({ emergencyCatalog: structuredClone(k_catalog) });
  // No service: the relay fails as a network failure and the catalog is read offline.
  native.state.tokens.classroom = 'classroom-token';
  native.installInto(new FakeIpc()).install();
});

afterEach(() => removeIpc());

describe('emergency screen', () => {
  it('lists offline from the failure screen, opens a file, and goes back to the unchanged failure screen', async () => {
    showFailure();
    await userEvent.click(screen.getByText('复制诊断信息'));
    const status = (await screen.findByRole('status')).textContent;
    await userEvent.click(screen.getByText('先用应急课件上课'));
    expect(await screen.findByText('第一课.pptx')).toBeTruthy();
    expect(screen.getByText('应急课件')).toBeTruthy();
    const checked = screen.getByText(/当前使用离线应急目录。/).textContent;
    expect(checked).toBe('当前使用离线应急目录。最近确认：2027/1/15 16:30:00。离线授权最长保留 7 天，打开时仍会核对本机班级身份。');
    await userEvent.click(screen.getAllByText('打开课件')[1]!);
    expect(native.state.emergencyOpened).toEqual([{ publicationId: 'pub-2', versionId: 'ver-2' }]);
    await userEvent.click(screen.getByText('返回诊断'));
    expect(screen.getByText('本机缓存暂时不可用')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe(status);
  });

  it('shows the empty text when no file is granted, and the map message on a refusal', async () => {
    native.state.emergencyCatalog = { ...k_catalog, files: [] };
    showFailure();
    await userEvent.click(screen.getByText('先用应急课件上课'));
    expect(await screen.findByText('暂无已下载且通过校验的本班课件。不会扫描或打开其他班级的文件。')).toBeTruthy();
    native.state.emergencyCatalog = null;
    await userEvent.click(screen.getByText('刷新课件'));
    expect((await screen.findByRole('alert')).textContent).toBe(
      '暂时没有有效的本班应急目录。请联网后刷新一次；首次启用需要联网确认，之后可在有效期内离线使用。',
    );
    expect(screen.queryByText(/暂无已下载/)).toBeNull();
  });
});
