import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { createRegistry } from '../app/registry';
import type { Runtime } from '../identity/runtime';
import { StartupError } from '../identity/texts';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { Boot } from './Boot';
import { classifyFailure, framesOf, pageLossOf, type FailureRecord } from './failure-record';
import { FailureScreen } from './FailureScreen';
import { shouldReveal } from './reveal';
import { runStartup } from './startup';

const at = new Date(Date.UTC(2026, 8, 1));

function hostile(): object {
  return new Proxy(
    {},
    {
      get() {
        throw new Error('getter');
      },
    },
  );
}

const v8Stack = [
  "TypeError: Cannot read properties of undefined (reading 'students')",
  '    at render (http://127.0.0.1/assets/main-AbCd1234.js:12:345)',
  '    at x (http://127.0.0.1/other/file.js:1:1)',
  '    at y (http://127.0.0.1/assets/pet-rules-Zz.js:9:8)',
].join('\n');
const jscStack = ['render@http://127.0.0.1/assets/main-AbCd1234.js:12:345', 'y@http://127.0.0.1/assets/pet-rules-Zz.js:9:8'].join('\n');

describe('classification', () => {
  it.each<{ name: string; error: unknown; stage: 'bootstrap' | null; expected: Partial<FailureRecord> }>([
    {
      name: 'a store code carried with the private-cache stage',
      error: new StartupError('private-cache', 'CACHE_JSON_INVALID'),
      stage: 'bootstrap',
      expected: { code: 'PRIVATE_CACHE_INIT_FAILED', stage: 'private-cache', reason: 'protected-cache-format', nativeCode: 'CACHE_JSON_INVALID', kind: 'UnknownError' },
    },
    {
      name: 'a decrypt failure',
      error: new StartupError('private-cache', 'CACHE_DECRYPT_FAILED'),
      stage: null,
      expected: { reason: 'protected-cache-unreadable', nativeCode: 'CACHE_DECRYPT_FAILED' },
    },
    {
      name: 'a phrase that is no code: reason from the phrase, no native code',
      error: new StartupError('private-cache', new Error('本机隐私缓存格式无效。')),
      stage: null,
      expected: { reason: 'protected-cache-format', kind: 'Error' },
    },
    {
      name: 'a text with a code inside is not a code',
      error: new StartupError('private-cache', 'failed: CACHE_BUSY'),
      stage: null,
      expected: { reason: 'protected-cache-unavailable' },
    },
    {
      name: 'a size code overrides the phrase',
      error: new StartupError('private-cache', 'CACHE_PLAIN_TOO_LARGE'),
      stage: null,
      expected: { reason: 'protected-cache-size', nativeCode: 'CACHE_PLAIN_TOO_LARGE' },
    },
    {
      name: 'the bridge missing during bootstrap',
      error: 'NATIVE_BRIDGE_UNAVAILABLE',
      stage: 'bootstrap',
      expected: { code: 'APP_STARTUP_FAILED', stage: 'bootstrap', kind: 'UnknownError', reason: 'unclassified' },
    },
    {
      name: 'a missing value with a known field and V8 frames',
      error: Object.assign(new TypeError("Cannot read properties of undefined (reading 'students')"), { stack: v8Stack }),
      stage: null,
      expected: {
        code: 'UI_RENDER_FAILED',
        reason: 'missing-value',
        field: 'students',
        kind: 'TypeError',
        frames: [
          { bundle: 'main-AbCd1234.js', line: 12, column: 345 },
          { bundle: 'pet-rules-Zz.js', line: 9, column: 8 },
        ],
      },
    },
    {
      name: 'JavaScriptCore frames without a header line',
      error: Object.assign(new TypeError('x.map is not a function'), { stack: jscStack }),
      stage: null,
      expected: { reason: 'unexpected-data-type', frames: [{ bundle: 'main-AbCd1234.js', line: 12, column: 345 }, { bundle: 'pet-rules-Zz.js', line: 9, column: 8 }] },
    },
    { name: 'null', error: null, stage: null, expected: { kind: 'UnknownError', reason: 'unclassified', stage: 'render' } },
    { name: 'throwing getters', error: hostile(), stage: 'bootstrap', expected: { kind: 'UnknownError', reason: 'unclassified', stage: 'bootstrap' } },
    { name: 'a quota error', error: new DOMException('full', 'QuotaExceededError'), stage: null, expected: { reason: 'storage-full', kind: 'QuotaExceededError' } },
    {
      name: 'a page process lost twice to its memory limit',
      error: { stage: 'web-process', cause: 'out-of-memory' },
      stage: null,
      expected: { code: 'UI_PROCESS_TERMINATED', stage: 'web-process', reason: 'web-process-out-of-memory', kind: 'UnknownError' },
    },
    {
      name: 'a page process lost for a reason of no known name',
      error: { stage: 'web-process', cause: 'Cannot read properties of null' },
      stage: 'bootstrap',
      expected: { code: 'UI_PROCESS_TERMINATED', reason: 'web-process-ended' },
    },
  ])('$name', ({ error, stage, expected }) => {
    const record = classifyFailure(error, stage, '1.11.8', at);
    expect(record).toMatchObject({ schema: 1, version: '1.11.8', at: '2026-09-01T00:00:00.000Z', ...expected });
    if (expected.nativeCode === undefined) expect(record).not.toHaveProperty('nativeCode');
    // No message, no stack text.
    expect(JSON.stringify(record)).not.toMatch(/Cannot read|is not a function|getter|http/);
  });

  it.each([
    { search: '?ui-process-ended=crashed', loss: 'crashed' },
    { search: '?ui-process-ended=out-of-memory', loss: 'out-of-memory' },
    { search: '?a=1&ui-process-ended=ended', loss: 'ended' },
    { search: '?ui-process-ended=%3Cb%3E', loss: 'ended' },
    { search: '?ui-process-ended', loss: 'ended' },
    { search: '', loss: null },
    { search: '?ui-process=crashed', loss: null },
  ])('the page loaded as $search tells a lost process: $loss', ({ search, loss }) => {
    expect(pageLossOf(search)).toBe(loss);
  });

  it('keeps the member order and drops an unusual version', () => {
    const record = classifyFailure(new StartupError('private-cache', 'CACHE_BUSY'), null, '1.2', at);
    expect(Object.keys(record)).toEqual(['schema', 'code', 'version', 'at', 'stage', 'kind', 'reason', 'nativeCode']);
    expect(record.version).toBe('unknown');
  });

  it('takes at most 8 frames from the 24 lines after a header', () => {
    const lines = Array.from({ length: 30 }, (_, i) => `    at f (http://h/assets/main-x.js:${i + 1}:1)`);
    expect(framesOf(['Error: boom', ...lines].join('\n')).map((frame) => frame.line)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    const sparse = lines.map((line, i) => (i < 20 ? 'noise@nowhere' : line));
    // JSC has no header: lines 1-24 are candidates, so the frames of lines 21-24 count.
    expect(framesOf(sparse.join('\n')).map((frame) => frame.line)).toEqual([21, 22, 23, 24]);
  });
});

describe('reveal rule', () => {
  const live = { expiresAt: 2_000, cancelledAt: null, ackAt: null, dismissedAt: null } as never;
  const base = { background: true, mode: 'classroom', authenticated: true, classroomBound: true, calls: [], now: 1_000 };
  it.each([
    { name: 'normal start', facts: { ...base, background: false }, reveal: true },
    { name: 'background, bound classroom, no call', facts: base, reveal: false },
    { name: 'background with a live call', facts: { ...base, calls: [live] }, reveal: true },
    { name: 'background with an expired call', facts: { ...base, calls: [{ ...(live as object), expiresAt: 1_000 } as never] }, reveal: false },
    { name: 'background with an acknowledged call', facts: { ...base, calls: [{ ...(live as object), ackAt: 5 } as never] }, reveal: false },
    { name: 'background in teacher mode', facts: { ...base, mode: 'teacher' }, reveal: true },
    { name: 'background unauthenticated', facts: { ...base, authenticated: false }, reveal: true },
    { name: 'background unbound', facts: { ...base, classroomBound: false }, reveal: true },
  ])('$name', ({ facts, reveal }) => {
    expect(shouldReveal(facts)).toBe(reveal);
  });
});

describe('start-up sequence', () => {
  function deps(overrides: Partial<Parameters<typeof runStartup>[0]> = {}) {
    const log: string[] = [];
    const runtime = { mode: 'classroom', authenticated: true, hasClassroomIdentity: true, classroom: { id: 'c1' }, school: { calls: [] } } as unknown as Runtime;
    return {
      log,
      deps: {
        isBackgroundLaunch: async () => (log.push('background?'), false),
        showWindow: async () => log.push('show'),
        showClassroomWindow: async () => log.push('show-classroom'),
        buildRuntime: async () => (log.push('build'), runtime),
        render: () => log.push('render'),
        renderFailure: (_error: unknown, stage: string) => log.push(`failure:${stage}`),
        now: () => 0,
        ...overrides,
      },
    };
  }

  it.each([
    { name: 'normal start shows twice', overrides: {}, expected: ['background?', 'show', 'build', 'show', 'render'] },
    { name: 'background bound classroom stays hidden', overrides: { isBackgroundLaunch: async () => true }, expected: ['build', 'render'] },
    {
      name: 'a rejected background question shows the failure at window-prepare',
      overrides: { isBackgroundLaunch: () => Promise.reject('NATIVE_BRIDGE_UNAVAILABLE') },
      expected: ['show-classroom', 'failure:window-prepare'],
    },
    {
      name: 'a store failure carries its stage',
      overrides: { buildRuntime: () => Promise.reject(new StartupError('private-cache', 'CACHE_BUSY')) },
      expected: ['background?', 'show', 'show-classroom', 'failure:private-cache'],
    },
    {
      name: 'a failing show of the classroom window is ignored',
      overrides: { buildRuntime: () => Promise.reject(new Error('x')), showClassroomWindow: () => Promise.reject('no') },
      expected: ['background?', 'show', 'failure:bootstrap'],
    },
    {
      name: 'a page loaded after its process was lost twice builds nothing and shows the failure',
      overrides: { pageLoss: 'crashed' },
      expected: ['show-classroom', 'failure:web-process'],
    },
  ])('$name', async ({ overrides, expected }) => {
    const { log, deps: d } = deps(overrides as never);
    await runStartup(d as never);
    expect(log.filter((entry) => entry !== 'background?' || expected.includes('background?'))).toEqual(expected);
  });
});

describe('failure screen', () => {
  let native: FakeNative;
  beforeEach(() => {
    localStorage.clear();
    document.body.innerHTML = '<div id="root" data-orvane-boot-ready="true"></div>';
    native = createFakeNative();
    native.installInto(new FakeIpc()).install();
  });
  afterEach(() => removeIpc());

  it('refuses the rebuild while a plain copy is left, without asking the native side', async () => {
    localStorage.setItem('qv-school-v1-corrupt', 'x');
    render(<FailureScreen error={new StartupError('private-cache', 'CACHE_JSON_INVALID')} stage="bootstrap" />);
    expect(document.getElementById('root')?.hasAttribute('data-orvane-boot-ready')).toBe(false);
    expect(JSON.parse(localStorage.getItem('orvane-ui-failure-v1') ?? '{}').nativeCode).toBe('CACHE_JSON_INVALID');
    await userEvent.click(screen.getByText('尝试保留原件并重建缓存'));
    await userEvent.click(screen.getByText('确认保留原件并重建'));
    expect(await screen.findByText('仍有待迁移的本机资料，已停止重建并保留原件。请保存诊断文件联系维护人员。')).toBeTruthy();
    expect(native.count('rebuild_student_cache')).toBe(0);
    expect((screen.getByLabelText('诊断信息') as HTMLTextAreaElement).value).toContain('protected-cache-migration-pending');
  });

  const k_part_promise = '账号、班级绑定和课件文件不会改变';
  const k_backup = /异常原件已加密备份，缓存已重建/;
  const k_new_key = /已换用新的本机加密密钥，缓存已重建；原有文件均已保留/;
  it.each([
    { code: 'CACHE_JSON_INVALID', mode: 'classroom', rebuild: true, emergency: true, keyCase: false },
    { code: 'CACHE_DECRYPT_FAILED', mode: 'classroom', rebuild: false, emergency: true, keyCase: false },
    { code: 'CACHE_KEY_LOST', mode: 'teacher', rebuild: true, emergency: false, keyCase: true },
    { code: 'CACHE_KEY_UNSAFE', mode: 'classroom', rebuild: true, emergency: true, keyCase: true },
    { code: 'CACHE_JOURNAL_INVALID', mode: 'teacher', rebuild: false, emergency: false, keyCase: false },
    { code: 'CACHE_JSON_INVALID', mode: 'teacher', rebuild: true, emergency: false, keyCase: false },
  ])('$code on a $mode computer: rebuild $rebuild, emergency $emergency', async ({ code, mode, rebuild, emergency, keyCase }) => {
    localStorage.setItem('qv-mode', JSON.stringify(mode));
    render(<FailureScreen error={new StartupError('private-cache', code)} stage="bootstrap" emergencyScreen={({ onBack }) => <button onClick={onBack}>返回诊断</button>} />);
    expect(screen.getByText('本机缓存暂时不可用')).toBeTruthy();
    expect(screen.queryByText('尝试保留原件并重建缓存') != null).toBe(rebuild);
    expect(screen.queryByText('先用应急课件上课') != null).toBe(emergency);
    if (rebuild) {
      await userEvent.click(screen.getByText('尝试保留原件并重建缓存'));
      // What the rebuild costs is said before it is confirmed: a lost key takes the local
      // sign-ins with it, which a damaged file does not.
      const confirmation = document.querySelector('.failure-rebuild')?.textContent ?? '';
      expect(confirmation.includes(k_part_promise)).toBe(!keyCase);
      for (const consequence of ['教师需要重新登录', '删除无法读取的本机凭据', '“恢复已有班级”']) {
        expect(confirmation.includes(consequence)).toBe(keyCase);
      }
      await userEvent.click(screen.getByText('确认保留原件并重建'));
      expect(await screen.findByText(keyCase ? k_new_key : k_backup)).toBeTruthy();
      expect(screen.queryByText(keyCase ? k_backup : k_new_key)).toBeNull();
      expect(native.count('rebuild_student_cache')).toBe(1);
      expect(screen.queryByText('先用应急课件上课')).toBeNull();
    }
  });

  it('names a page process lost twice, with its own explanation and code, and offers a reload', async () => {
    let reloads = 0;
    render(<FailureScreen error={{ stage: 'web-process', cause: 'crashed' }} stage="web-process" reload={() => (reloads += 1)} />);
    expect(screen.getByText('页面暂时无法显示')).toBeTruthy();
    expect(screen.getByText(/页面进程在一分钟内两次意外结束，已停止自动重新加载。/)).toBeTruthy();
    expect(screen.getByText('错误编号：UI_PROCESS_TERMINATED')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('orvane-ui-failure-v1') ?? '{}').reason).toBe('web-process-crashed');
    expect(screen.queryByText('尝试保留原件并重建缓存')).toBeNull();
    await userEvent.click(screen.getByText('重新加载'));
    expect(reloads).toBe(1);
  });

  it('offers no emergency entry until one is registered', () => {
    localStorage.setItem('qv-mode', '"classroom"');
    render(<FailureScreen error={new StartupError('private-cache', 'CACHE_JSON_INVALID')} stage="bootstrap" />);
    expect(screen.queryByText('先用应急课件上课')).toBeNull();
  });
});

describe('render boundary', () => {
  it('shows the failure screen for a throwing view in a window brought forward, and sets no marker', async () => {
    localStorage.clear();
    document.body.innerHTML = '<div id="root"></div>';
    const native = createFakeNative();
    native.installInto(new FakeIpc()).install();
    const { buildRuntime } = await import('../identity/runtime');
    const runtime = await buildRuntime({ native: { loadDeviceIdentity: async () => ({ hasClassroomIdentity: false }), deleteDeviceToken: async () => null, listCoursewareCache: async () => [] } });
    const registry = createRegistry();
    registry.setup(() => {
      throw new TypeError("Cannot read properties of undefined (reading 'files')");
    });
    let shown = 0;
    // The window cannot be shown (a failing shell): the failure screen stays all the same.
    const showClassroomWindow = () => {
      shown += 1;
      return Promise.reject(new Error('no window'));
    };
    const errors = console.error;
    console.error = () => {};
    try {
      await act(async () => {
        render(<Boot runtime={runtime} registry={registry} showClassroomWindow={showClassroomWindow} />, {
          container: document.getElementById('root')!,
        });
      });
    } finally {
      console.error = errors;
    }
    expect(screen.getByText('错误编号：UI_RENDER_FAILED')).toBeTruthy();
    // A hidden window (a background start) is brought forward onto the failure screen.
    expect(shown).toBeGreaterThan(0);
    expect(document.getElementById('root')?.hasAttribute('data-orvane-boot-ready')).toBe(false);
    removeIpc();
  });
});
