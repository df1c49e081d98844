// The emergency courseware journey in the built page: a damaged store on a classroom computer,
// the failure screen's entry, the catalog read offline, a file opened, back to the diagnostics.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, usePages, watchProblems } from './harness.mjs';

const site = usePages();

const catalog = {
  // 2027-01-15 08:30:00 UTC, 16:30 in Beijing.
  checkedAt: Date.UTC(2027, 0, 15, 8, 30) / 1000,
  expiresAt: Date.UTC(2027, 0, 22, 8, 30) / 1000,
  files: [
    { publicationId: 'pub-1', versionId: 'ver-1', name: '第一课 分数的意义.pptx', sizeBytes: 1024 },
    { publicationId: 'pub-2', versionId: 'ver-2', name: '第二课 练习.docx', sizeBytes: 2048 },
  ],
};

test('a damaged store on a classroom computer teaches from the emergency list offline', async () => {
  const page = await site.freshPage();
  const problems = watchProblems(page);
  // No service address: the relay fails as a network failure, as without network.
  const native = createFakeNative({ emergencyCatalog: catalog });
  native.state.tokens.classroom = 'classroom-token';
  native.define('is_background_launch', () => false);
  native.fail('read_student_cache', 'CACHE_DECRYPT_FAILED');
  await installNodeNative(page, native);
  await page.addInitScript(() => localStorage.setItem('qv-mode', '"classroom"'));
  await page.goto(`${site.server.origin}/`);
  await page.getByText('本机缓存暂时不可用').waitFor();

  await page.getByRole('button', { name: '先用应急课件上课' }).click();
  await page.getByText('第一课 分数的意义.pptx').waitFor();
  assert.equal(
    await page.locator('.emergency-checked').textContent(),
    '当前使用离线应急目录。最近确认：2027/1/15 16:30:00。离线授权最长保留 7 天，打开时仍会核对本机班级身份。',
  );
  const asked = native.calls.filter((call) => call.command === 'classroom_api_request').map((call) => call.args.request.path);
  assert.deepEqual(asked, ['/classroom/me']);
  await page.screenshot({ path: `${artifactFolder}/emergency-list.png` });

  await page.locator('.emergency-files li', { hasText: '第二课 练习.docx' }).getByRole('button', { name: '打开课件' }).click();
  await page.waitForFunction(() => !document.querySelector('.emergency-files button[disabled]'));
  assert.deepEqual(native.state.emergencyOpened, [{ publicationId: 'pub-2', versionId: 'ver-2' }]);
  assert.equal(await page.locator('.emergency-files li').count(), 2);

  await page.getByRole('button', { name: '返回诊断' }).click();
  await page.getByText('本机缓存暂时不可用').waitFor();
  assert.equal(await page.getByRole('button', { name: '先用应急课件上课' }).count(), 1);
  // Nothing of the damaged store was written or rebuilt from here.
  assert.equal(native.count('write_student_cache'), 0);
  assert.equal(native.count('rebuild_student_cache'), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
