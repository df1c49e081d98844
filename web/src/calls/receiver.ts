// The classroom computer's receiver of calls: one per main window, made by the state root. Every
// second (and when the page's visibility changes) it reports new calls as received, brings a
// hidden window forward while a call is open, picks the call to show, reports it displayed and
// speaks it when asked. Everything it starts notes the workspace epoch first; a class change,
// an identity change, a mode change or `stopWorkspace` raises the epoch and whatever was begun
// before applies nothing afterwards.
// Framework-free: the store, the clock, the announcer, the page and the native window command
// are handed in. It keeps nothing but the speech switch in local storage.
import type { SchoolState } from '../data/school-state';
import type { CallRecord } from '../data/service-records';
import { isLive, isOpen } from './rules';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

export const k_speech_key = 'qv-speech-enabled';
export const k_tick_ms = 1_000;

export const k_msg_enable_speech_first = '请先开启教室语音播报';
export const k_msg_playback_busy = '当前有一条通告正在播报，请稍候';
export const k_msg_no_speech_feature = '本机没有可用的语音播报功能。';
export const k_msg_no_speech_toast = '本机暂时无法语音播报，文字通告仍可查看';
export const k_msg_audio_not_saved = '播报状态未能保存，请检查网络连接';
export const k_msg_speech_on = '语音已开启，新呼叫将按请求播报';
export const k_msg_speech_off = '教室已静音，文字通告正常显示';

export interface ReceiverContext {
  readonly eligible: boolean;
  readonly classId: string | null;
  readonly identityRevision: number;
  readonly mode: string;
  readonly online: boolean;
}

export interface ReceiverStore {
  getState(): SchoolState;
  subscribe(listener: () => void): () => void;
  action(callId: string, kind: string, classId: string, receiverId: string): Promise<SchoolState>;
  audio(callId: string, classId: string, fields: { audioStatus: string; audioError?: string }): Promise<SchoolState>;
  setLocalAudio(callId: string, fields: Partial<CallRecord>): SchoolState;
}

export interface ReceiverSpeech {
  supported(): boolean;
  speak(
    text: string,
    onStart?: () => void,
    options?: { kind?: 'notice'; signal?: AbortSignal; onFallback?: (message: string) => void },
  ): Promise<void>;
}

export interface ReceiverPage {
  hidden(): boolean;
  // The web view's own network flag.
  networkOnline(): boolean;
  onVisibilityChange(listener: () => void): () => void;
}

export interface ReceiverDeps {
  readonly store: ReceiverStore;
  readonly clock: () => number;
  readonly speech: ReceiverSpeech;
  readonly page: ReceiverPage;
  readonly showClassroomWindow: () => Promise<unknown>;
  readonly notify: (message: string) => void;
  readonly storage: () => Storage | null;
  readonly newId: () => string;
}

export interface ReceiverSnapshot {
  readonly shownId: string | null;
  readonly speechEnabled: boolean;
  readonly speaking: boolean;
}

interface Playback {
  readonly callId: string;
  readonly controller: AbortController;
  readonly epoch: number;
}

const k_off_context: ReceiverContext = { eligible: false, classId: null, identityRevision: -1, mode: '', online: false };

// The speech failure as recorded on the call; toasts show failures through `shownFailure`.
function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

export function readSpeechSwitch(storage: Storage | null): boolean {
  try {
    return storage?.getItem(k_speech_key) === 'true';
  } catch {
    return false;
  }
}

export class CallReceiver {
  readonly id: string;
  readonly #deps: ReceiverDeps;
  readonly #listeners = new Set<() => void>();
  readonly #displayed = new Set<string>();
  #context: ReceiverContext = k_off_context;
  #epoch = 0;
  #mounted = false;
  #tickEpoch: number | null = null;
  #playback: Playback | null = null;
  #snapshot: ReceiverSnapshot;
  #stops: (() => void)[] = [];

  constructor(deps: ReceiverDeps) {
    this.#deps = deps;
    this.id = deps.newId();
    this.#snapshot = { shownId: null, speechEnabled: readSpeechSwitch(deps.storage()), speaking: false };
  }

  get clock(): () => number {
    return this.#deps.clock;
  }
  get speechEnabled(): boolean {
    return this.#snapshot.speechEnabled;
  }
  get speaking(): boolean {
    return this.#snapshot.speaking;
  }
  get epoch(): number {
    return this.#epoch;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
  getSnapshot = (): ReceiverSnapshot => this.#snapshot;

  // The call shown, as the store holds it now.
  activeCall(): CallRecord | null {
    const { shownId } = this.#snapshot;
    const classId = this.#context.classId;
    if (shownId == null || classId == null) return null;
    return this.#deps.store.getState().calls.find((call) => call.id === shownId && call.classId === classId) ?? null;
  }

  start(): void {
    if (this.#mounted) return;
    this.#mounted = true;
    const timer = setInterval(() => void this.tick(), k_tick_ms);
    this.#stops = [
      () => clearInterval(timer),
      this.#deps.page.onVisibilityChange(() => void this.tick()),
      this.#deps.store.subscribe(() => this.#onStoreChange()),
    ];
    void this.tick();
  }

  dispose(): void {
    this.#mounted = false;
    for (const stop of this.#stops) stop();
    this.#stops = [];
    this.#raiseEpoch();
  }

  // Called by the root with the current eligibility, class, identity, mode and online flag.
  update(context: ReceiverContext): void {
    const before = this.#context;
    this.#context = context;
    const moved =
      before.eligible !== context.eligible ||
      before.classId !== context.classId ||
      before.identityRevision !== context.identityRevision ||
      before.mode !== context.mode;
    if (!moved) return;
    this.#raiseEpoch();
    if (context.eligible) void this.tick();
  }

  stopWorkspace(): void {
    this.#raiseEpoch();
  }

  async tick(): Promise<void> {
    const epoch = this.#epoch;
    if (!this.#guard(epoch) || this.#tickEpoch === epoch) return;
    this.#tickEpoch = epoch;
    try {
      await this.#tickBody(epoch);
    } catch (error) {
      if (this.#guard(epoch)) this.#deps.notify(shownFailure(error));
    } finally {
      if (this.#tickEpoch === epoch) this.#tickEpoch = null;
    }
  }

  async #tickBody(epoch: number): Promise<void> {
    if (!this.#online()) return;
    const classId = this.#context.classId!;
    const { store, clock, page } = this.#deps;
    const unreceived = store
      .getState()
      .calls.filter((call) => call.classId === classId && call.deliveredAt == null && isLive(call, clock()));
    for (const call of unreceived) {
      await store.action(call.id, 'receive', classId, this.id);
      if (!this.#guard(epoch)) return;
    }
    if (page.hidden()) {
      if (this.#openCalls().length > 0) await this.#deps.showClassroomWindow();
      return;
    }
    if (this.#snapshot.shownId != null) {
      const shown = this.activeCall();
      if (shown == null || !isOpen(shown, clock())) {
        this.#stopPlayback();
        this.#setShown(null);
      }
      return;
    }
    const next = this.#openCalls().sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0))[0];
    if (next != null) this.#setShown(next.id);
  }

  async play(call: CallRecord, forced = false): Promise<void> {
    const epoch = this.#epoch;
    const classId = this.#context.classId;
    if (!this.#guard(epoch) || classId == null || !this.#isOpenNow(call.id)) return;
    const { store, speech, notify } = this.#deps;
    if (!forced && !this.speechEnabled) return notify(k_msg_enable_speech_first);
    if (this.#playback != null) return notify(k_msg_playback_busy);
    if (!speech.supported()) {
      try {
        await store.audio(call.id, classId, { audioStatus: 'failed', audioError: k_msg_no_speech_feature });
      } catch (error) {
        if (this.#guard(epoch)) notify(shownFailure(error));
      }
      if (this.#guard(epoch)) notify(k_msg_no_speech_toast);
      return;
    }
    const playback: Playback = { callId: call.id, controller: new AbortController(), epoch };
    this.#playback = playback;
    this.#setSpeaking(true);
    const wanted = () =>
      this.#guard(epoch) &&
      this.#playback === playback &&
      !playback.controller.signal.aborted &&
      this.#isOpenNow(call.id) &&
      (forced || this.speechEnabled);
    try {
      store.setLocalAudio(call.id, { audioStatus: 'starting', audioError: '' });
      if (!wanted()) return;
      const stored = this.activeCallById(call.id) ?? call;
      let failure: string | null = null;
      try {
        await speech.speak(shownText(stored.content), () => {
          if (wanted()) store.setLocalAudio(call.id, { audioStatus: 'speaking' });
        }, {
          kind: 'notice',
          signal: playback.controller.signal,
          onFallback: (message) => {
            if (this.#guard(epoch)) notify(message);
          },
        });
      } catch (error) {
        failure = messageOf(error);
      }
      if (!wanted()) return;
      if (failure == null) {
        await store.audio(call.id, classId, { audioStatus: 'spoken', audioError: '' });
        return;
      }
      try {
        await store.audio(call.id, classId, { audioStatus: 'failed', audioError: failure });
      } catch {
        if (this.#guard(epoch)) notify(k_msg_audio_not_saved);
      }
    } catch (error) {
      if (this.#guard(epoch)) notify(shownFailure(error));
    } finally {
      if (this.#playback === playback) {
        this.#playback = null;
        this.#setSpeaking(false);
      }
    }
  }

  dismiss(call: CallRecord): Promise<void> {
    return this.#close(call, 'dismiss');
  }

  acknowledge(call: CallRecord): Promise<void> {
    return this.#close(call, 'ack');
  }

  // `true` or `false` sets the switch; anything else toggles it.
  toggleSpeech(value?: unknown): void {
    const enabled = typeof value === 'boolean' ? value : !this.speechEnabled;
    try {
      this.#deps.storage()?.setItem(k_speech_key, enabled ? 'true' : 'false');
    } catch {
      // The switch still applies to this window.
    }
    if (!enabled) this.#stopPlayback();
    this.#setSnapshot({ speechEnabled: enabled });
    this.#deps.notify(enabled ? k_msg_speech_on : k_msg_speech_off);
  }

  // The switch as another window stored it.
  reloadSpeechSwitch(): void {
    const enabled = readSpeechSwitch(this.#deps.storage());
    if (enabled === this.speechEnabled) return;
    if (!enabled) this.#stopPlayback();
    this.#setSnapshot({ speechEnabled: enabled });
  }

  activeCallById(callId: string): CallRecord | null {
    const classId = this.#context.classId;
    return this.#deps.store.getState().calls.find((call) => call.id === callId && call.classId === classId) ?? null;
  }

  async #close(call: CallRecord, kind: 'dismiss' | 'ack'): Promise<void> {
    const epoch = this.#epoch;
    const classId = this.#context.classId;
    if (!this.#guard(epoch) || classId == null || call.classId !== classId) return;
    try {
      await this.#deps.store.action(call.id, kind, classId, this.id);
      if (this.#playback?.callId === call.id) this.#stopPlayback();
      if (this.#snapshot.shownId === call.id) this.#setShown(null);
    } catch (error) {
      if (this.#guard(epoch)) this.#deps.notify(shownFailure(error));
    }
  }

  async #display(callId: string, epoch: number): Promise<void> {
    if (this.#deps.page.hidden() || this.#displayed.has(callId)) return;
    const classId = this.#context.classId!;
    const { store, clock } = this.#deps;
    this.#displayed.add(callId);
    try {
      const state = await store.action(callId, 'display', classId, this.id);
      if (!this.#guard(epoch)) return;
      const call = state.calls.find((item) => item.id === callId && item.classId === classId);
      if (call == null || !isLive(call, clock()) || call.ackAt != null || this.#snapshot.shownId !== callId) return;
      if (!call.speechRequested || call.audioStatus === 'spoken') return;
      if (this.speechEnabled) await this.play(call, false);
      else await store.audio(callId, classId, { audioStatus: 'muted', audioError: '' });
    } catch (error) {
      if (epoch !== this.#epoch) return;
      // Reported again when the call is shown anew.
      this.#displayed.delete(callId);
      if (this.#guard(epoch)) this.#deps.notify(shownFailure(error));
    }
  }

  #onStoreChange(): void {
    const playback = this.#playback;
    if (playback == null) return;
    if (!this.#context.eligible || !this.#isOpenNow(playback.callId)) this.#stopPlayback();
  }

  #guard(epoch: number): boolean {
    return this.#mounted && epoch === this.#epoch && this.#context.eligible && this.#context.classId != null;
  }

  #online(): boolean {
    return this.#context.online && this.#deps.page.networkOnline();
  }

  #isOpenNow(callId: string): boolean {
    const call = this.activeCallById(callId);
    return call != null && isOpen(call, this.#deps.clock());
  }

  #openCalls(): CallRecord[] {
    const classId = this.#context.classId;
    const now = this.#deps.clock();
    return this.#deps.store.getState().calls.filter((call) => call.classId === classId && isOpen(call, now));
  }

  #raiseEpoch(): void {
    this.#epoch += 1;
    this.#displayed.clear();
    this.#tickEpoch = null;
    this.#stopPlayback(this.#epoch);
    this.#setShown(null);
  }

  // Stops the running playback; with `before`, only one begun in an earlier epoch.
  #stopPlayback(before?: number): void {
    const playback = this.#playback;
    if (playback != null && (before === undefined || playback.epoch < before)) {
      playback.controller.abort();
      this.#playback = null;
    }
    this.#setSpeaking(false);
  }

  #setShown(callId: string | null): void {
    if (this.#snapshot.shownId === callId) return;
    this.#setSnapshot({ shownId: callId });
    if (callId != null) void this.#display(callId, this.#epoch);
  }

  #setSpeaking(speaking: boolean): void {
    if (this.#snapshot.speaking !== speaking) this.#setSnapshot({ speaking });
  }

  #setSnapshot(change: Partial<ReceiverSnapshot>): void {
    this.#snapshot = { ...this.#snapshot, ...change };
    for (const listener of [...this.#listeners]) listener();
  }
}
