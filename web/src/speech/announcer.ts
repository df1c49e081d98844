// The main window's one announcer: speaks a notice or a preview with a local Chinese voice over
// the web view's speech engine, one announcement at a time. A notice pre-empts a preview; every
// other overlap is refused. Every announcement ends exactly once (spoken, failed, cancelled,
// aborted or out of time) and always leaves the slot free and the listeners told.
// The engine and the storage are injected, so tests drive scripted engines with fake timers.
import {
  chooseVoice,
  eligibleVoices,
  readVoiceChoice,
  saveVoiceChoice,
  voiceKey,
  type SpeechVoice,
  type VoiceChoice,
} from './voices';

export type AnnouncementKind = 'notice' | 'preview';

export interface SpeechUtterance {
  text: string;
  lang: string;
  rate: number;
  voice: unknown;
  onstart: ((event: unknown) => void) | null;
  onend: ((event: unknown) => void) | null;
  onerror: ((event: { readonly error?: string }) => void) | null;
}

// The part of the web view's speech synthesis the announcer relies on.
export interface SpeechEngine {
  getVoices(): readonly SpeechVoice[];
  speak(utterance: SpeechUtterance): void;
  cancel(): void;
  addEventListener(type: 'voiceschanged', listener: () => void): void;
  removeEventListener(type: 'voiceschanged', listener: () => void): void;
}

export interface SpeechPlatform {
  readonly engine: SpeechEngine | null;
  readonly createUtterance: ((text: string) => SpeechUtterance) | null;
  readonly storage: () => Storage | null;
}

export interface SpeakOptions {
  readonly kind?: AnnouncementKind;
  readonly signal?: AbortSignal | undefined;
  readonly onFallback?: ((message: string) => void) | undefined;
}

export const k_sample_text = '这是一条课堂通知，请按提示到指定地点报到。';
export const k_msg_preview_stopped = '试听已停止。';
export const k_msg_unsupported = '此浏览器暂不支持语音播报，请使用文字通告。';
export const k_msg_preview_preempted = '试听已停止，课堂通知优先播报。';
export const k_msg_busy_preview = '当前正在播报，请等待结束后再试听。';
export const k_msg_busy_notice = '当前正在播报，请等待结束后重试。';
export const k_msg_time_limit = '语音没有完成，请检查本机语音设置后手动重播。';
export const k_msg_stopped = '播报已停止。';
export const k_msg_voice_retry = '所选音色未能启动，正在改用其他本地中文声音。';
export const k_msg_not_allowed = '浏览器需要先点击“开启语音播报”，请手动重播本条。';
export const k_msg_incomplete = '语音未完成，请检查音频设备与本机语音支持。';
export const k_msg_local_failed = '本地语音播报失败，请检查本机中文语音设置。';
export const k_msg_no_voice = '未找到本地中文语音，请在 Windows 语言设置中安装中文语音；文字通知仍可使用。';

export const k_ms_per_char = 600;
export const k_min_limit_ms = 45_000;
export const k_max_limit_ms = 180_000;
export const k_no_voice_wait_ms = 3_000;
export const k_speech_rate = 0.9;

const k_unavailable_errors = new Set(['voice-unavailable', 'language-unavailable']);

export function timeLimitMs(text: string): number {
  return Math.min(k_max_limit_ms, Math.max(k_min_limit_ms, text.length * k_ms_per_char));
}

interface Current {
  readonly kind: AnnouncementKind;
  readonly cancel: (reason?: string) => void;
}

export interface Preview {
  readonly promise: Promise<void>;
  readonly cancel: () => void;
}

export class Announcer {
  readonly #platform: SpeechPlatform;
  readonly #listeners = new Set<() => void>();
  #current: Current | null = null;

  constructor(platform: SpeechPlatform) {
    this.#platform = platform;
  }

  supported(): boolean {
    return this.#platform.engine != null && this.#platform.createUtterance != null;
  }

  currentKind(): AnnouncementKind | null {
    return this.#current?.kind ?? null;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): AnnouncementKind | null => this.currentKind();

  // Eligible voices of the engine now; empty on any failure of the engine.
  voices(): SpeechVoice[] {
    try {
      return eligibleVoices(this.#platform.engine?.getVoices() ?? []);
    } catch {
      return [];
    }
  }

  storedChoice(): VoiceChoice | null {
    return readVoiceChoice(this.#platform.storage());
  }

  // Throws the voice module's texts; `null` returns to the automatic choice.
  saveChoice(voice: SpeechVoice | null): VoiceChoice | null {
    return saveVoiceChoice(this.#platform.storage(), voice);
  }

  onVoicesChanged(listener: () => void): () => void {
    const engine = this.#platform.engine;
    if (engine == null) return () => {};
    engine.addEventListener('voiceschanged', listener);
    return () => engine.removeEventListener('voiceschanged', listener);
  }

  cancel(reason?: string): void {
    this.#current?.cancel(reason);
  }

  preview(onFallback?: (message: string) => void): Preview {
    const controller = new AbortController();
    const promise = this.speak(k_sample_text, undefined, { kind: 'preview', signal: controller.signal, onFallback });
    return { promise, cancel: () => controller.abort() };
  }

  speak(text: string, onStart?: () => void, options: SpeakOptions = {}): Promise<void> {
    const kind = options.kind ?? 'notice';
    const { signal } = options;
    if (signal?.aborted) return Promise.reject(new Error(k_msg_preview_stopped));
    const engine = this.#platform.engine;
    const createUtterance = this.#platform.createUtterance;
    if (engine == null || createUtterance == null) return Promise.reject(new Error(k_msg_unsupported));
    const running = this.#current;
    if (running != null) {
      if (kind === 'preview' || running.kind !== 'preview') {
        return Promise.reject(new Error(kind === 'preview' ? k_msg_busy_preview : k_msg_busy_notice));
      }
      running.cancel(k_msg_preview_preempted);
    }
    // Read once: a choice saved while this announcement runs applies from the next one.
    const choice = this.storedChoice();
    const fallback = (message: string) => {
      try {
        options.onFallback?.(message);
      } catch {
        // A failing listener must not stop the announcement.
      }
    };

    return new Promise<void>((resolve, reject) => {
      const excluded = new Set<string>();
      let finished = false;
      let started = false;
      let utterance: SpeechUtterance | null = null;
      let noVoiceTimer: ReturnType<typeof setTimeout> | undefined;
      let waitingForVoices = false;

      const finish = (error: Error | null) => {
        if (finished) return;
        finished = true;
        clearTimeout(limitTimer);
        clearTimeout(noVoiceTimer);
        if (waitingForVoices) engine.removeEventListener('voiceschanged', onVoicesChanged);
        signal?.removeEventListener('abort', onAbort);
        if (utterance != null) {
          utterance.onstart = null;
          utterance.onend = null;
          utterance.onerror = null;
        }
        if (this.#current === current) this.#current = null;
        this.#notify();
        if (error == null) resolve();
        else reject(error);
      };

      // Finishes first, then stops the engine: the engine's own "interrupted" error for the
      // cancelled utterance then finds the announcement over and changes nothing.
      const cancel = (reason?: string) => {
        if (finished) return;
        finish(new Error(reason ?? k_msg_stopped));
        try {
          engine.cancel();
        } catch {
          // Nothing more to stop.
        }
      };
      const current: Current = { kind, cancel };
      const onAbort = () => cancel(k_msg_preview_stopped);
      const onVoicesChanged = () => {
        if (!finished && utterance == null) attempt();
      };

      const speakWith = (voice: SpeechVoice): 'started' | 'threw' => {
        const next = createUtterance(text);
        next.lang = 'zh-CN';
        next.rate = k_speech_rate;
        next.voice = voice;
        next.onstart = () => {
          if (finished || utterance !== next || started) return;
          started = true;
          try {
            onStart?.();
          } catch {
            // The caller's bookkeeping must not end the speech.
          }
        };
        next.onend = () => {
          if (utterance === next) finish(null);
        };
        next.onerror = (event) => {
          if (finished || utterance !== next) return;
          const name = event?.error ?? '';
          if (!started && k_unavailable_errors.has(name)) {
            excluded.add(voiceKey(voice));
            utterance = null;
            if (this.#remaining(excluded).length === 0) return finish(new Error(k_msg_local_failed));
            fallback(k_msg_voice_retry);
            attempt();
            return;
          }
          finish(new Error(name === 'not-allowed' ? k_msg_not_allowed : k_msg_incomplete));
        };
        utterance = next;
        try {
          engine.speak(next);
          return 'started';
        } catch {
          utterance = null;
          excluded.add(voiceKey(voice));
          return 'threw';
        }
      };

      // Tries the remaining voices until one utterance is handed to the engine; with none
      // available, waits for the engine to announce its voices.
      const attempt = () => {
        for (;;) {
          if (finished) return;
          const chosen = chooseVoice(this.#remaining(excluded), choice);
          if (chosen.voice == null) {
            if (excluded.size > 0) return finish(new Error(k_msg_local_failed));
            if (!waitingForVoices) {
              waitingForVoices = true;
              engine.addEventListener('voiceschanged', onVoicesChanged);
            }
            return;
          }
          if (chosen.warning != null) fallback(chosen.warning);
          if (speakWith(chosen.voice) === 'started') {
            clearTimeout(noVoiceTimer);
            return;
          }
        }
      };

      const limitTimer = setTimeout(() => cancel(k_msg_time_limit), timeLimitMs(text));
      this.#current = current;
      signal?.addEventListener('abort', onAbort, { once: true });
      this.#notify();
      attempt();
      if (!finished && utterance == null) {
        noVoiceTimer = setTimeout(() => finish(new Error(k_msg_no_voice)), k_no_voice_wait_ms);
      }
    });
  }

  #remaining(excluded: ReadonlySet<string>): SpeechVoice[] {
    return this.voices().filter((voice) => !excluded.has(voiceKey(voice)));
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch {
        // One listener's failure does not keep the others uninformed.
      }
    }
  }
}

// The web view's own engine, or none where the page has no speech synthesis.
export function browserSpeechPlatform(): SpeechPlatform {
  const scope = globalThis as { speechSynthesis?: SpeechEngine; SpeechSynthesisUtterance?: new (text: string) => SpeechUtterance };
  const engine = scope.speechSynthesis ?? null;
  const Utterance = scope.SpeechSynthesisUtterance;
  return {
    engine,
    createUtterance: Utterance != null ? (text) => new Utterance(text) : null,
    storage: () => {
      try {
        return globalThis.localStorage ?? null;
      } catch {
        return null;
      }
    },
  };
}

let shared: Announcer | null = null;

// The one announcer of this window, made on first use.
export function windowAnnouncer(): Announcer {
  shared ??= new Announcer(browserSpeechPlatform());
  return shared;
}
