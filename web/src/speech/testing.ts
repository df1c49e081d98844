// A scripted speech engine for tests: voices as a list the test changes, utterances recorded,
// each one started, ended or failed by the test, and `cancel` answering the running utterance
// with the engine's own "interrupted" error, as real engines do.
import type { SpeechEngine, SpeechPlatform, SpeechUtterance } from './announcer';
import type { SpeechVoice } from './voices';

// What WebKitGTK on Debian offers through Flite: English network-flagged voices only.
export const k_debian_voices: readonly SpeechVoice[] = [
  { voiceURI: 'flite-kal', name: 'kal', lang: 'en-US', localService: false },
  { voiceURI: 'flite-awb', name: 'awb', lang: 'en-US', localService: false },
  { voiceURI: 'flite-rms', name: 'rms', lang: 'en-US', localService: false },
  { voiceURI: 'flite-slt', name: 'slt', lang: 'en-US', localService: false },
];
export const k_zh_voices: readonly SpeechVoice[] = [
  { voiceURI: 'zh-hk', name: '粤语', lang: 'zh-HK', localService: true },
  { voiceURI: 'zh-cn-1', name: '晓晓', lang: 'zh-CN', localService: true },
  { voiceURI: 'zh-cn-2', name: '云希', lang: 'zh_CN', localService: true },
  { voiceURI: 'zh-net', name: '网络', lang: 'zh-CN', localService: false },
];

export class ScriptedUtterance implements SpeechUtterance {
  text: string;
  lang = '';
  rate = 1;
  voice: unknown = null;
  onstart: SpeechUtterance['onstart'] = null;
  onend: SpeechUtterance['onend'] = null;
  onerror: SpeechUtterance['onerror'] = null;
  constructor(text: string) {
    this.text = text;
  }
  start(): void {
    this.onstart?.({});
  }
  end(): void {
    this.onend?.({});
  }
  fail(error: string): void {
    this.onerror?.({ error });
  }
}

export class ScriptedEngine implements SpeechEngine {
  voices: SpeechVoice[];
  readonly spoken: ScriptedUtterance[] = [];
  cancels = 0;
  // Voice URIs whose speak call throws.
  readonly throwing = new Set<string>();
  readonly #listeners = new Set<() => void>();

  constructor(voices: readonly SpeechVoice[]) {
    this.voices = [...voices];
  }
  getVoices(): readonly SpeechVoice[] {
    return this.voices;
  }
  speak(utterance: SpeechUtterance): void {
    const voice = utterance.voice as SpeechVoice | null;
    if (voice?.voiceURI != null && this.throwing.has(voice.voiceURI)) throw new Error('synthesis failed');
    this.spoken.push(utterance as ScriptedUtterance);
  }
  cancel(): void {
    this.cancels += 1;
    this.last?.fail('interrupted');
  }
  addEventListener(_type: 'voiceschanged', listener: () => void): void {
    this.#listeners.add(listener);
  }
  removeEventListener(_type: 'voiceschanged', listener: () => void): void {
    this.#listeners.delete(listener);
  }
  setVoices(voices: readonly SpeechVoice[]): void {
    this.voices = [...voices];
    for (const listener of [...this.#listeners]) listener();
  }
  get listenerCount(): number {
    return this.#listeners.size;
  }
  get last(): ScriptedUtterance | undefined {
    return this.spoken.at(-1);
  }
}

export function scriptedPlatform(engine: ScriptedEngine | null, storage: Storage | null = globalThis.localStorage): SpeechPlatform {
  return {
    engine,
    createUtterance: engine != null ? (text) => new ScriptedUtterance(text) : null,
    storage: () => storage,
  };
}
