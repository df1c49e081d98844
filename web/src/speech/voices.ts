// The local Chinese voices the announcer may use and the stored choice among them. Only voices
// that speak on this computer are eligible: a network voice would send the classroom's notices
// (students' names) off the machine and may fail without network.
// Pure rules plus the one local-storage key of the choice; reading never throws.

export interface SpeechVoice {
  readonly voiceURI?: string | undefined;
  readonly name?: string | undefined;
  readonly lang?: string | undefined;
  readonly localService?: boolean | undefined;
}

export interface VoiceChoice {
  readonly schemaVersion: 1;
  readonly voiceURI: string;
  readonly name: string;
  readonly lang: string;
}

export const k_voice_choice_key = 'orvane-speech-voice:v1';
export const k_msg_voice_not_eligible = '只能选择本机可用的中文声音。';
export const k_msg_choice_not_saved = '本机设置暂时无法保存，请重试。';

const k_max_voice_text = 500;
const k_max_lang = 80;

export function normalisedLang(lang: string | undefined): string {
  return (lang ?? '').toLowerCase().replaceAll('_', '-');
}

export function isChineseLang(lang: unknown): boolean {
  return typeof lang === 'string' && /^zh([-_]|$)/i.test(lang);
}

export function voiceKey(voice: SpeechVoice): string {
  return JSON.stringify([voice.voiceURI ?? '', normalisedLang(voice.lang), voice.name ?? '']);
}

export function isEligible(voice: SpeechVoice | null | undefined): voice is SpeechVoice {
  return voice != null && voice.localService === true && isChineseLang(voice.lang);
}

export function eligibleVoices(voices: readonly SpeechVoice[]): SpeechVoice[] {
  const seen = new Set<string>();
  const out: SpeechVoice[] = [];
  for (const voice of voices) {
    if (!isEligible(voice)) continue;
    const key = voiceKey(voice);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(voice);
  }
  return out;
}

export function parseVoiceChoice(text: string | null): VoiceChoice | null {
  if (text == null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { schemaVersion, voiceURI, name, lang } = value as Record<string, unknown>;
  if (schemaVersion !== 1) return null;
  if (typeof voiceURI !== 'string' || typeof name !== 'string' || typeof lang !== 'string') return null;
  if (!isChineseLang(lang) || (voiceURI === '' && name === '')) return null;
  if (voiceURI.length > k_max_voice_text || name.length > k_max_voice_text || lang.length > k_max_lang) return null;
  return { schemaVersion: 1, voiceURI, name, lang };
}

export function readVoiceChoice(storage: Storage | null): VoiceChoice | null {
  try {
    return parseVoiceChoice(storage?.getItem(k_voice_choice_key) ?? null);
  } catch {
    return null;
  }
}

// Removes the choice for `null` (automatic). Throws one of the texts above.
export function saveVoiceChoice(storage: Storage | null, voice: SpeechVoice | null): VoiceChoice | null {
  if (voice != null && !isEligible(voice)) throw new Error(k_msg_voice_not_eligible);
  if (storage == null) throw new Error(k_msg_choice_not_saved);
  try {
    if (voice == null) {
      storage.removeItem(k_voice_choice_key);
      return null;
    }
    const choice: VoiceChoice = { schemaVersion: 1, voiceURI: voice.voiceURI ?? '', name: voice.name ?? '', lang: voice.lang ?? '' };
    storage.setItem(k_voice_choice_key, JSON.stringify(choice));
    return choice;
  } catch {
    throw new Error(k_msg_choice_not_saved);
  }
}

export function matchChoice(choice: VoiceChoice | null, voices: readonly SpeechVoice[]): SpeechVoice | null {
  if (choice == null) return null;
  const lang = normalisedLang(choice.lang);
  if (choice.voiceURI !== '') {
    const byUri = voices.find((voice) => voice.voiceURI === choice.voiceURI && normalisedLang(voice.lang) === lang);
    if (byUri != null) return byUri;
  }
  if (choice.name !== '') {
    const byName = voices.find((voice) => voice.name === choice.name && normalisedLang(voice.lang) === lang);
    if (byName != null) return byName;
  }
  return null;
}

export interface ChosenVoice {
  readonly voice: SpeechVoice | null;
  readonly warning: string | null;
}

// `voices` are eligible voices. A stored choice that matches none falls back with a warning.
export function chooseVoice(voices: readonly SpeechVoice[], choice: VoiceChoice | null): ChosenVoice {
  const matched = matchChoice(choice, voices);
  if (matched != null) return { voice: matched, warning: null };
  const voice = voices.find((item) => /^zh[-_]cn/i.test(item.lang ?? '')) ?? voices[0] ?? null;
  if (voice == null || choice == null) return { voice, warning: null };
  return { voice, warning: `已保存的音色暂不可用，已回退到本机“${voice.name || voice.lang || ''}”。` };
}

export function voiceLabel(voice: SpeechVoice): string {
  return `${voice.name || voice.voiceURI || '中文声音'} · ${voice.lang ?? ''}`;
}
