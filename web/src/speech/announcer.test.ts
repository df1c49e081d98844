import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  Announcer,
  k_msg_busy_notice,
  k_msg_busy_preview,
  k_msg_incomplete,
  k_msg_local_failed,
  k_msg_no_voice,
  k_msg_not_allowed,
  k_msg_preview_preempted,
  k_msg_preview_stopped,
  k_msg_stopped,
  k_msg_time_limit,
  k_msg_unsupported,
  k_msg_voice_retry,
  timeLimitMs,
} from './announcer';
import { ScriptedEngine, k_debian_voices, k_zh_voices, scriptedPlatform } from './testing';
import { k_voice_choice_key, type SpeechVoice } from './voices';

function setup(voices: readonly SpeechVoice[] = [...k_debian_voices, ...k_zh_voices]) {
  const engine = new ScriptedEngine(voices);
  const announcer = new Announcer(scriptedPlatform(engine));
  return { engine, announcer };
}

// Settles a promise into a value the test can read synchronously after flushing.
function settled(promise: Promise<void>) {
  const out: { done: boolean; error: string | null } = { done: false, error: null };
  promise.then(
    () => (out.done = true),
    (error: Error) => {
      out.done = true;
      out.error = error.message;
    },
  );
  return out;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('time limit', () => {
  it.each([
    [0, 45_000],
    [10, 45_000],
    [75, 45_000],
    [76, 45_600],
    [299, 179_400],
    [300, 180_000],
    [400, 180_000],
  ])('%i characters → %i ms', (length, limit) => {
    expect(timeLimitMs('字'.repeat(length))).toBe(limit);
  });

  it.each([
    [10, 45_000],
    [400, 180_000],
  ])('a %i-character notice still speaking at its limit is cancelled', async (length, limit) => {
    const { engine, announcer } = setup();
    const result = settled(announcer.speak('字'.repeat(length)));
    engine.last!.start();
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(result.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result.error).toBe(k_msg_time_limit);
    expect(announcer.currentKind()).toBeNull();
  });
});

describe('speaking', () => {
  it('speaks with a local zh-CN voice at rate 0.9, calls on-start once and resolves on end', async () => {
    const { engine, announcer } = setup();
    const onStart = vi.fn();
    const result = settled(announcer.speak('请李明到办公室。', onStart));
    const utterance = engine.last!;
    expect(utterance.voice).toMatchObject({ voiceURI: 'zh-cn-1' });
    expect(utterance).toMatchObject({ lang: 'zh-CN', rate: 0.9, text: '请李明到办公室。' });
    expect(announcer.currentKind()).toBe('notice');
    utterance.start();
    utterance.start();
    utterance.end();
    await flush();
    expect(onStart).toHaveBeenCalledTimes(1);
    expect(result).toEqual({ done: true, error: null });
    expect(announcer.currentKind()).toBeNull();
  });

  it('without speech synthesis rejects at once', async () => {
    const announcer = new Announcer(scriptedPlatform(null));
    await expect(announcer.speak('x')).rejects.toThrow(k_msg_unsupported);
    expect(announcer.supported()).toBe(false);
  });

  it('an already aborted signal rejects before anything is spoken', async () => {
    const { engine, announcer } = setup();
    const controller = new AbortController();
    controller.abort();
    await expect(announcer.speak('x', undefined, { signal: controller.signal })).rejects.toThrow(k_msg_preview_stopped);
    expect(engine.spoken).toHaveLength(0);
  });

  it('with only Debian\'s voices fails after 3 s with the installation hint', async () => {
    const { engine, announcer } = setup(k_debian_voices);
    const result = settled(announcer.speak('通知'));
    await vi.advanceTimersByTimeAsync(2_999);
    expect(result.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result.error).toBe(k_msg_no_voice);
    expect(engine.spoken).toHaveLength(0);
    expect(engine.listenerCount).toBe(0);
  });

  it('a voice announced within the 3 s is used and the no-voice timer stays quiet', async () => {
    const { engine, announcer } = setup([]);
    const result = settled(announcer.speak('通知'));
    await vi.advanceTimersByTimeAsync(1_000);
    engine.setVoices(k_zh_voices);
    expect(engine.spoken).toHaveLength(1);
    engine.last!.start();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(result.done).toBe(false);
    engine.last!.end();
    await flush();
    expect(result).toEqual({ done: true, error: null });
  });
});

describe('stored voice choice', () => {
  it('a stored voice that is gone falls back to the automatic choice with the warning', async () => {
    localStorage.setItem(k_voice_choice_key, JSON.stringify({ schemaVersion: 1, voiceURI: 'gone', name: '已卸载', lang: 'zh-CN' }));
    const { engine, announcer } = setup();
    const fallbacks: string[] = [];
    void announcer.speak('通知', undefined, { onFallback: (message) => fallbacks.push(message) }).catch(() => {});
    expect(engine.last!.voice).toMatchObject({ voiceURI: 'zh-cn-1' });
    expect(fallbacks).toEqual(['已保存的音色暂不可用，已回退到本机“晓晓”。']);
  });

  it('the choice is read once: a change during the announcement applies to the next one', async () => {
    localStorage.setItem(k_voice_choice_key, JSON.stringify({ schemaVersion: 1, voiceURI: 'zh-cn-2', name: '', lang: 'zh-cn' }));
    const { engine, announcer } = setup();
    void announcer.speak('通知').catch(() => {});
    localStorage.setItem(k_voice_choice_key, JSON.stringify({ schemaVersion: 1, voiceURI: 'zh-hk', name: '', lang: 'zh-HK' }));
    engine.last!.fail('voice-unavailable');
    // The retry after a failed voice still chooses under the choice read at the start.
    expect(engine.last!.voice).toMatchObject({ voiceURI: 'zh-cn-1' });
  });
});

describe('voice fallback inside one announcement', () => {
  it('a voice-unavailable error before start moves to the next voice and says so', async () => {
    const { engine, announcer } = setup();
    const fallbacks: string[] = [];
    const result = settled(announcer.speak('通知', undefined, { onFallback: (message) => fallbacks.push(message) }));
    engine.last!.fail('voice-unavailable');
    expect(fallbacks).toEqual([k_msg_voice_retry]);
    expect(engine.spoken.map((u) => (u.voice as SpeechVoice).voiceURI)).toEqual(['zh-cn-1', 'zh-cn-2']);
    engine.last!.fail('language-unavailable');
    expect(engine.last!.voice).toMatchObject({ voiceURI: 'zh-hk' });
    engine.last!.fail('voice-unavailable');
    await flush();
    expect(result.error).toBe(k_msg_local_failed);
  });

  it('a speak call that throws is treated as an unavailable voice', async () => {
    const { engine, announcer } = setup(k_zh_voices.slice(1, 2));
    engine.throwing.add('zh-cn-1');
    await expect(announcer.speak('通知')).rejects.toThrow(k_msg_local_failed);
  });

  it.each([
    ['not-allowed', k_msg_not_allowed],
    ['audio-busy', k_msg_incomplete],
    ['voice-unavailable after start', k_msg_incomplete],
  ])('error %s ends the announcement', async (name, message) => {
    const { engine, announcer } = setup();
    const result = settled(announcer.speak('通知'));
    if (name.endsWith('after start')) engine.last!.start();
    engine.last!.fail(name.split(' ')[0]!);
    await flush();
    expect(result.error).toBe(message);
    expect(engine.spoken).toHaveLength(1);
  });
});

describe('one announcement at a time', () => {
  it('a notice pre-empts a preview; the preview ends with its own text', async () => {
    const { engine, announcer } = setup();
    const preview = announcer.preview();
    const previewResult = settled(preview.promise);
    engine.last!.start();
    const notice = settled(announcer.speak('通知'));
    await flush();
    expect(previewResult.error).toBe(k_msg_preview_preempted);
    expect(announcer.currentKind()).toBe('notice');
    engine.last!.start();
    engine.last!.end();
    await flush();
    expect(notice).toEqual({ done: true, error: null });
  });

  it.each([
    ['preview', 'notice', k_msg_busy_preview],
    ['notice', 'notice', k_msg_busy_notice],
    ['preview', 'preview', k_msg_busy_preview],
  ] as const)('a %s during a %s is refused', async (second, first, message) => {
    const { announcer } = setup();
    const running = settled(announcer.speak('第一条', undefined, { kind: first }));
    await expect(announcer.speak('第二条', undefined, { kind: second })).rejects.toThrow(message);
    expect(running.done).toBe(false);
    expect(announcer.currentKind()).toBe(first);
  });

  it('a cancel is reported once, not overwritten by the engine\'s interrupted error', async () => {
    const { engine, announcer } = setup();
    const result = settled(announcer.speak('通知'));
    engine.last!.start();
    const told = vi.fn();
    announcer.subscribe(told);
    announcer.cancel();
    await flush();
    expect(engine.cancels).toBe(1);
    expect(result.error).toBe(k_msg_stopped);
    expect(told).toHaveBeenCalledTimes(1);
  });

  it('aborting the signal stops it with the preview text and frees the slot', async () => {
    const { engine, announcer } = setup();
    const preview = announcer.preview();
    const result = settled(preview.promise);
    engine.last!.start();
    preview.cancel();
    await flush();
    expect(result.error).toBe(k_msg_preview_stopped);
    expect(announcer.currentKind()).toBeNull();
    void announcer.speak('下一条').catch(() => {});
    expect(engine.last!.text).toBe('下一条');
  });
});
