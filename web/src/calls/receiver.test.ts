import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../api/client';
import { ClassStore } from '../data/class-store';
import type { CallRecord, ServiceDelivery } from '../data/service-records';
import { Announcer, k_msg_no_voice } from '../speech/announcer';
import { ScriptedEngine, k_debian_voices, k_zh_voices, scriptedPlatform } from '../speech/testing';
import { CallReceiver, k_msg_speech_off, k_speech_key, type ReceiverContext } from './receiver';
import { makeCall } from './testing';
import { ApiError } from '../api/errors';

const start = Date.parse('2026-03-01T10:00:00+08:00');

// The receipt side of the classroom service: each call's delivery grows with the receipts
// received, as the service keeps it, and every receipt is recorded.
function fakeService() {
  const receipts: { callId: string; body: Record<string, unknown> }[] = [];
  const deliveries = new Map<string, ServiceDelivery>();
  const failing = new Set<string>();
  // What a failing receipt is refused with.
  const refusal: { error: unknown } = { error: new Error('服务暂时不可用。') };
  const stamp = () => new Date(Date.now()).toISOString();
  const api = {
    callReceipt: async (callId: string, body: Record<string, unknown>) => {
      receipts.push({ callId, body });
      if (failing.has(String(body.stage ?? body.audioStatus))) throw refusal.error;
      const before = deliveries.get(callId) ?? { receiverInstanceId: 'r' };
      const next: ServiceDelivery = { ...before };
      const stages: Record<string, keyof ServiceDelivery> = {
        received: 'deliveredAt',
        displayed: 'displayedAt',
        acknowledged: 'acknowledgedAt',
        dismissed: 'dismissedAt',
      };
      if (typeof body.stage === 'string') Object.assign(next, { [stages[body.stage]!]: stamp() });
      if (typeof body.audioStatus === 'string') {
        Object.assign(next, { audioStatus: body.audioStatus, audioError: body.audioError });
        if (body.audioStatus === 'spoken') Object.assign(next, { spokenAt: stamp() });
      }
      deliveries.set(callId, next);
      return { status: 'applied', delivery: next };
    },
  };
  return { api: api as unknown as ApiClient, receipts, failing, refusal, stages: (callId?: string) => receipts.filter((r) => callId == null || r.callId === callId).map((r) => String(r.body.stage ?? `audio:${r.body.audioStatus}`)) };
}

interface Options {
  readonly calls: CallRecord[];
  readonly voices?: typeof k_zh_voices;
  readonly speech?: boolean;
}

function setup({ calls, voices = k_zh_voices, speech = true }: Options) {
  const service = fakeService();
  const store = new ClassStore(
    { api: service.api, getMode: () => 'classroom', getClasses: () => [], getClassroom: () => null, setFiles: () => {}, persist: () => {} },
    { schema: 1, rosters: {}, calls },
  );
  localStorage.setItem(k_speech_key, speech ? 'true' : 'false');
  const engine = new ScriptedEngine(voices);
  const page = { hidden: false, network: true, listeners: new Set<() => void>() };
  const shown = vi.fn(async () => null);
  const toasts: string[] = [];
  const receiver = new CallReceiver({
    store,
    clock: () => Date.now(),
    speech: new Announcer(scriptedPlatform(engine)),
    page: {
      hidden: () => page.hidden,
      networkOnline: () => page.network,
      onVisibilityChange: (listener) => {
        page.listeners.add(listener);
        return () => page.listeners.delete(listener);
      },
    },
    showClassroomWindow: shown,
    notify: (message) => toasts.push(message),
    storage: () => localStorage,
    newId: () => 'receiver-1',
  });
  const context: ReceiverContext = { eligible: true, classId: 'c1', identityRevision: 1, mode: 'classroom', online: true };
  receiver.update(context);
  receiver.start();
  return { service, store, engine, page, shown, toasts, receiver, context };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const call = (id: string, fields: Partial<CallRecord> = {}) =>
  makeCall({ id, createdAt: start - 60_000, expiresAt: start + 600_000, ...fields });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(start);
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('receiver tick', () => {
  it('two open calls: receives both, shows the earlier one, the later one once the first is acknowledged', async () => {
    const { service, receiver } = setup({ calls: [call('late', { createdAt: start - 1_000 }), call('early', { createdAt: start - 5_000 })] });
    await settle();
    expect(service.stages()).toEqual(['received', 'received', 'displayed']);
    expect(service.receipts[2]!.callId).toBe('early');
    expect(service.receipts[0]!.body).toEqual({ stage: 'received', receiverInstanceId: 'receiver-1' });
    expect(receiver.activeCall()?.id).toBe('early');

    await receiver.acknowledge(receiver.activeCall()!);
    expect(receiver.activeCall()).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(receiver.activeCall()?.id).toBe('late');
    expect(service.stages('late')).toEqual(['received', 'displayed']);
  });

  it('a call that expires while shown leaves within a second and its playback stops unreported', async () => {
    const { service, engine, receiver } = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'pending', expiresAt: start + 5_000 })] });
    await settle();
    engine.last!.start();
    expect(receiver.speaking).toBe(true);
    expect(receiver.activeCall()?.audioStatus).toBe('speaking');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(receiver.activeCall()).toBeNull();
    expect(receiver.speaking).toBe(false);
    expect(engine.cancels).toBe(1);
    expect(service.stages()).toEqual(['received', 'displayed']);
  });

  it('speech off: a call asking for speech is reported muted and nothing is spoken', async () => {
    const { service, engine } = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'pending' })], speech: false });
    await settle();
    expect(service.stages()).toEqual(['received', 'displayed', 'audio:muted']);
    expect(engine.spoken).toHaveLength(0);
  });

  it('speech on: spoken to the end and reported spoken', async () => {
    const { service, engine, receiver } = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'pending' })] });
    await settle();
    expect(engine.last!.text).toBe('请李明同学到办公室找张老师。');
    engine.last!.start();
    engine.last!.end();
    await settle();
    expect(service.stages()).toEqual(['received', 'displayed', 'audio:spoken']);
    expect(receiver.activeCall()?.spokenAt).toBe(start);
  });

  it('with Debian\'s voices only the call is reported failed with the installation hint after 3 s', async () => {
    const { service } = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'pending' })], voices: k_debian_voices });
    await vi.advanceTimersByTimeAsync(3_000);
    const failed = service.receipts.find((receipt) => receipt.body.audioStatus === 'failed');
    expect(failed?.body).toEqual({ audioStatus: 'failed', audioError: k_msg_no_voice });
  });

  it('hidden page: the next tick after a call arrives calls show_classroom_window', async () => {
    const { service, shown, page, store, receiver } = setup({ calls: [] });
    page.hidden = true;
    await settle();
    store.replaceState({ schema: 1, rosters: {}, calls: [call('a')] });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(shown).toHaveBeenCalledTimes(1);
    expect(service.stages()).toEqual(['received']);
    expect(receiver.activeCall()).toBeNull();
    page.hidden = false;
    for (const listener of page.listeners) listener();
    await settle();
    expect(receiver.activeCall()?.id).toBe('a');
    expect(service.stages()).toEqual(['received', 'displayed']);
  });

  it.each([
    ['the application is offline', (s: ReturnType<typeof setup>) => s.receiver.update({ ...s.context, online: false })],
    ['the web view reports no network', (s: ReturnType<typeof setup>) => (s.page.network = false)],
  ])('offline (%s): no receipts and no new call shown; the shown call stays', async (_name, goOffline) => {
    const s = setup({ calls: [call('a')] });
    await settle();
    goOffline(s);
    s.store.replaceState({ schema: 1, rosters: {}, calls: [...s.store.getState().calls, call('b', { createdAt: start - 120_000 })] });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.service.stages()).toEqual(['received', 'displayed']);
    expect(s.receiver.activeCall()?.id).toBe('a');
  });

  it('a class change raises the epoch: the shown call and playback are dropped, late replies apply nothing', async () => {
    const s = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'pending' })] });
    await settle();
    s.engine.last!.start();
    s.receiver.update({ ...s.context, classId: 'c2' });
    expect(s.receiver.activeCall()).toBeNull();
    expect(s.receiver.speaking).toBe(false);
    s.engine.last!.end();
    await settle();
    expect(s.service.stages()).toEqual(['received', 'displayed']);
  });

  it('a failed display report is toasted and forgotten, so the call shown anew is reported again', async () => {
    const s = setup({ calls: [call('a', { expiresAt: start + 2_000 })] });
    s.service.failing.add('displayed');
    await settle();
    expect(s.toasts).toEqual(['服务暂时不可用。']);
    expect(s.receiver.activeCall()?.id).toBe('a');
    // Over for a moment, then open again (a reload brought a later expiry): shown anew.
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.receiver.activeCall()).toBeNull();
    s.service.failing.clear();
    s.store.setState((state) => ({ ...state, calls: state.calls.map((item) => ({ ...item, expiresAt: Date.now() + 600_000 })) }));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.receiver.activeCall()?.id).toBe('a');
    expect(s.service.stages()).toEqual(['received', 'displayed', 'displayed']);
  });
});

describe('speech switch and replay', () => {
  it('switching off stops the playback, stores "false" and says so', async () => {
    const { receiver, engine, toasts } = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'pending' })] });
    await settle();
    engine.last!.start();
    receiver.toggleSpeech();
    expect(localStorage.getItem(k_speech_key)).toBe('false');
    expect(receiver.speaking).toBe(false);
    expect(toasts).toContain(k_msg_speech_off);
  });

  it('a stored switch that is not "true" counts as off', () => {
    localStorage.setItem(k_speech_key, 'yes');
    const { receiver } = setup({ calls: [], speech: false });
    localStorage.setItem(k_speech_key, 'TRUE');
    receiver.reloadSpeechSwitch();
    expect(receiver.speechEnabled).toBe(false);
  });

  it('replay needs speech on unless forced, and refuses a second playback', async () => {
    const { receiver, engine, toasts } = setup({ calls: [call('a', { speechRequested: true, audioStatus: 'muted' })], speech: false });
    await settle();
    const shown = receiver.activeCall()!;
    await receiver.play(shown);
    expect(toasts.at(-1)).toBe('请先开启教室语音播报');
    void receiver.play(shown, true);
    await settle();
    expect(engine.spoken).toHaveLength(1);
    await receiver.play(shown, true);
    expect(toasts.at(-1)).toBe('当前有一条通告正在播报，请稍候');
  });
});

describe('receiver toasts', () => {
  const hostile = '内部错误 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 {\\"accessToken\\":\\"Zq9Leak4\\"}';
  const redacted = '内部错误 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] {\\"accessToken\\":\\"[已隐藏]\\"}';
  const proxyPage = '<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1><hr>nginx</body></html>';
  const failures = [
    ['a service message with secrets', new ApiError(hostile, { status: 500 }), redacted],
    ['a proxy page', new ApiError(proxyPage, { status: 502 }), '服务器暂时无法完成请求（HTTP 502）。'],
  ] as const;

  it.each(failures)('a failed display report shows %s redacted', async (_name, error, shown) => {
    const s = setup({ calls: [call('a')] });
    s.service.refusal.error = error;
    s.service.failing.add('displayed');
    await settle();
    expect(s.toasts).toEqual([shown]);
  });

  it.each(failures)('a failed acknowledgement shows %s redacted', async (_name, error, shown) => {
    const s = setup({ calls: [call('a')] });
    await settle();
    s.service.refusal.error = error;
    s.service.failing.add('acknowledged');
    await s.receiver.acknowledge(s.receiver.activeCall()!);
    expect(s.toasts).toEqual([shown]);
  });
});
