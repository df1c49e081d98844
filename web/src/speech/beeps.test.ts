import { describe, expect, it, vi } from 'vitest';
import { Announcer } from './announcer';
import { Beeps, type AudioOutputLike, type ToneLike } from './beeps';
import { ScriptedEngine, k_zh_voices, scriptedPlatform } from './testing';

// An audio output that records the tones and the gain ramps it was asked for.
// Each node records whether it is still in the audio graph.
function fakeOutput(state: 'running' | 'suspended' = 'running', resumes = true) {
  const tones: (ToneLike & { starts: number[]; stops: (number | undefined)[]; linked: boolean; gain: { linked: boolean } })[] = [];
  const ramps: [string, number, number][] = [];
  const output = {
    state: state as string,
    currentTime: 10,
    destination: {},
    resume: vi.fn(() => {
      if (resumes) output.state = 'running';
      return resumes ? Promise.resolve() : new Promise<void>(() => {});
    }),
    createOscillator() {
      const tone = {
        frequency: { value: 0 },
        starts: [] as number[],
        stops: [] as (number | undefined)[],
        linked: false,
        gain: { linked: false },
        onended: null as (() => void) | null,
        connect(target: unknown) {
          tone.linked = true;
          tone.gain = target as { linked: boolean };
        },
        disconnect() {
          tone.linked = false;
        },
        start(at: number) {
          tone.starts.push(at);
        },
        stop(at?: number) {
          tone.stops.push(at);
        },
      };
      tones.push(tone);
      return tone;
    },
    createGain() {
      const param = (name: string) => (value: number, at: number) => void ramps.push([name, value, at]);
      const node = {
        gain: { setValueAtTime: param('set'), linearRampToValueAtTime: param('linear'), exponentialRampToValueAtTime: param('exp') },
        linked: false,
        connect() {
          node.linked = true;
        },
        disconnect() {
          node.linked = false;
        },
      };
      return node;
    },
  };
  return { output: output as AudioOutputLike & { state: string }, tones, ramps };
}

function setup(state?: 'running' | 'suspended', resumes?: boolean) {
  const engine = new ScriptedEngine(k_zh_voices);
  const announcer = new Announcer(scriptedPlatform(engine));
  const fake = fakeOutput(state, resumes);
  const beeps = new Beeps(() => fake.output, announcer);
  return { ...fake, engine, announcer, beeps };
}

describe('beeps', () => {
  it('two 880 Hz tones 0.3 s apart, rising to 0.16 and falling to 0.001, each 0.25 s long', () => {
    const { beeps, tones, ramps } = setup();
    expect(beeps.play()).toBe(true);
    expect(tones.map((tone) => [tone.frequency.value, tone.starts[0], tone.stops[0]])).toEqual([
      [880, 10, 10.25],
      [880, 10.3, expect.closeTo(10.55, 9)],
    ]);
    expect(ramps.slice(0, 3)).toEqual([
      ['set', 0, 10],
      ['linear', 0.16, 10.02],
      ['exp', 0.001, 10.23],
    ]);
  });

  it('stay quiet while an announcement plays, and an announcement that starts cuts them', () => {
    const { beeps, tones, announcer } = setup();
    expect(beeps.play()).toBe(true);
    void announcer.speak('通知').catch(() => {});
    expect(tones.every((tone) => tone.stops.length === 2 && tone.stops[1] === undefined)).toBe(true);
    expect(beeps.play()).toBe(false);
    announcer.cancel();
    expect(beeps.play()).toBe(true);
  });

  it.each([
    ['no tone ended', [], [true, true]],
    ['the first tone ended', [0], [false, true]],
    ['both tones ended', [0, 1], [false, false]],
  ] as const)('%s: an ended tone and its gain leave the audio graph, a sounding one stays', (_name, ended, linked) => {
    const { beeps, tones } = setup();
    beeps.play();
    for (const index of ended) tones[index]!.onended?.();
    expect(tones.map((tone) => tone.linked)).toEqual(linked);
    expect(tones.map((tone) => tone.gain.linked)).toEqual(linked);
  });

  it.each([
    ['running', true, true],
    ['suspended', true, true],
    ['suspended', false, false],
  ] as const)('unlock of a %s output (resumes %s) → %s', async (state, resumes, result) => {
    vi.useFakeTimers();
    const { beeps } = setup(state, resumes);
    const unlocked = beeps.unlock();
    await vi.advanceTimersByTimeAsync(800);
    await expect(unlocked).resolves.toBe(result);
    vi.useRealTimers();
  });

  it('without an audio output nothing plays', async () => {
    const engine = new ScriptedEngine([]);
    const beeps = new Beeps(() => null, new Announcer(scriptedPlatform(engine)));
    expect(beeps.play()).toBe(false);
    await expect(beeps.unlock()).resolves.toBe(false);
  });
});
