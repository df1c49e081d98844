// The two short beeps that end a countdown, on the window's one audio output. They stay quiet
// while the announcer speaks, and an announcement that starts cuts beeps still sounding, so a
// classroom notice is never talked over.
// The audio output is made on first use through the injected factory (tests pass a fake).
import { windowAnnouncer } from './announcer';

export const k_beep_hz = 880;
export const k_beep_gap_s = 0.3;
export const k_beep_peak = 0.16;
export const k_beep_rise_s = 0.02;
export const k_beep_fall_s = 0.23;
export const k_beep_floor = 0.001;
export const k_beep_length_s = 0.25;
export const k_unlock_wait_ms = 800;

interface ParamLike {
  setValueAtTime(value: number, at: number): unknown;
  linearRampToValueAtTime(value: number, at: number): unknown;
  exponentialRampToValueAtTime(value: number, at: number): unknown;
}

export interface ToneLike {
  readonly frequency: { value: number };
  onended: (() => void) | null;
  connect(target: unknown): unknown;
  disconnect(): void;
  start(at: number): void;
  stop(at?: number): void;
}

export interface AudioOutputLike {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): ToneLike;
  createGain(): { readonly gain: ParamLike; connect(target: unknown): unknown; disconnect(): void };
}

export interface SpeechState {
  currentKind(): string | null;
  subscribe(listener: () => void): () => void;
}

export class Beeps {
  readonly #create: () => AudioOutputLike | null;
  readonly #speech: SpeechState;
  #output: AudioOutputLike | null = null;
  #sounding: ToneLike[] = [];

  constructor(create: () => AudioOutputLike | null, speech: SpeechState) {
    this.#create = create;
    this.#speech = speech;
    speech.subscribe(() => {
      if (speech.currentKind() != null) this.stop();
    });
  }

  #outputOrNull(): AudioOutputLike | null {
    if (this.#output == null) {
      try {
        this.#output = this.#create();
      } catch {
        this.#output = null;
      }
    }
    return this.#output;
  }

  // Whether the audio output runs afterwards; a suspended one is asked to resume, waiting at
  // most 800 ms.
  async unlock(): Promise<boolean> {
    const output = this.#outputOrNull();
    if (output == null) return false;
    if (output.state === 'suspended') {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const waited = new Promise<void>((resolve) => {
        timer = setTimeout(resolve, k_unlock_wait_ms);
      });
      await Promise.race([output.resume().catch(() => {}), waited]);
      clearTimeout(timer);
    }
    return output.state === 'running';
  }

  play(): boolean {
    this.stop();
    if (this.#speech.currentKind() != null) return false;
    const output = this.#outputOrNull();
    if (output == null || output.state !== 'running') return false;
    const start = output.currentTime;
    for (const offset of [0, k_beep_gap_s]) {
      const at = start + offset;
      const tone = output.createOscillator();
      const gain = output.createGain();
      tone.frequency.value = k_beep_hz;
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(k_beep_peak, at + k_beep_rise_s);
      gain.gain.exponentialRampToValueAtTime(k_beep_floor, at + k_beep_fall_s);
      tone.connect(gain);
      gain.connect(output.destination);
      // A node left connected to the output stays in the audio graph for the window's life:
      // each ended tone takes itself and its gain out.
      tone.onended = () => {
        tone.onended = null;
        tone.disconnect();
        gain.disconnect();
        this.#sounding = this.#sounding.filter((each) => each !== tone);
      };
      tone.start(at);
      tone.stop(at + k_beep_length_s);
      this.#sounding.push(tone);
    }
    return true;
  }

  stop(): void {
    const sounding = this.#sounding;
    this.#sounding = [];
    for (const tone of sounding) {
      try {
        tone.stop();
      } catch {
        // Already ended.
      }
    }
  }
}

let shared: Beeps | null = null;

// The window's beeps, quiet while the window's announcer speaks.
export function windowBeeps(): Beeps {
  shared ??= new Beeps(() => {
    const Context = (globalThis as { AudioContext?: new () => AudioOutputLike }).AudioContext;
    return Context != null ? new Context() : null;
  }, windowAnnouncer());
  return shared;
}
