// The voice settings dialog "播报音色": choose one of this computer's local Chinese voices (or
// the automatic choice) and listen to the sample. The choice is shared with the other windows
// through local storage; this dialog follows their changes.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { DialogProps as RegisteredDialogProps } from '../app/registry';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { k_msg_no_voice, k_sample_text, windowAnnouncer, type Announcer, type Preview } from './announcer';
import { chooseVoice, k_voice_choice_key, matchChoice, voiceKey, voiceLabel, type SpeechVoice } from './voices';
import { shownFailure } from '../ui/redact';

export const k_voice_loading_ms = 3_000;
export const k_automatic = '自动（优先本机普通话）';
const k_stored_value = 'stored';

export interface VoiceSettingsProps {
  readonly announcer: Announcer;
  readonly onClose: () => void;
}

export function VoiceSettings({ announcer, onClose }: VoiceSettingsProps) {
  const [voices, setVoices] = useState<SpeechVoice[]>(() => announcer.voices());
  const [choice, setChoice] = useState(() => announcer.storedChoice());
  const [waited, setWaited] = useState(false);
  const [status, setStatus] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const playing = useSyncExternalStore(announcer.subscribe, announcer.getSnapshot);
  const supported = announcer.supported();

  useEffect(() => {
    const stop = announcer.onVoicesChanged(() => setVoices(announcer.voices()));
    const timer = setTimeout(() => setWaited(true), k_voice_loading_ms);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [announcer]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === k_voice_choice_key || event.key === null) setChoice(announcer.storedChoice());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [announcer]);

  // Closing the dialog ends its preview.
  useEffect(() => () => preview?.cancel(), [preview]);

  const loading = supported && voices.length === 0 && !waited;
  const matched = matchChoice(choice, voices);
  const selected = matched != null ? voiceKey(matched) : choice != null ? k_stored_value : '';
  const warning = loading ? null : chooseVoice(voices, choice).warning;

  const choose = (value: string) => {
    const fresh = announcer.voices();
    setVoices(fresh);
    let voice: SpeechVoice | null = null;
    if (value !== '') {
      voice = fresh.find((item) => voiceKey(item) === value) ?? null;
      if (voice == null) return setStatus('这个音色已不可用，请重新选择。');
    }
    try {
      setChoice(announcer.saveChoice(voice));
      setStatus('已保存在本机，下次播报使用此设置。');
    } catch {
      setStatus('本机设置未能保存，请重试。');
    }
  };

  const listen = () => {
    setStatus('');
    const running = announcer.preview((message) => setStatus(message));
    setPreview(running);
    running.promise.then(
      () => setStatus('试听完成。'),
      (error: unknown) => setStatus(shownFailure(error)),
    );
    running.promise.catch(() => {}).finally(() => setPreview((current) => (current === running ? null : current)));
  };

  const lines: string[] = [];
  if (playing === 'notice') lines.push('当前正在播报，请等待结束后再试听。');
  if (playing === 'preview') lines.push('正在试听；课堂通知到来时优先播报通知。');
  if (warning != null) lines.push(warning);
  if (status !== '') lines.push(status);

  return (
    <Dialog title="播报音色" subtitle="选择这台电脑上的中文声音" onClose={onClose} footer={<Button variant="primary" onClick={onClose}>完成</Button>}>
      <div className="field">
        <label className="field-label" htmlFor="voice-choice">
          播报音色
        </label>
        <select id="voice-choice" value={selected} disabled={loading} onChange={(event) => choose(event.target.value)}>
          <option value="">{k_automatic}</option>
          {choice != null && matched == null ? (
            <option value={k_stored_value} disabled>
              {`${choice.name || choice.voiceURI}（暂不可用）`}
            </option>
          ) : null}
          {voices.map((voice) => (
            <option key={voiceKey(voice)} value={voiceKey(voice)}>
              {voiceLabel(voice)}
            </option>
          ))}
        </select>
      </div>
      {loading ? <p className="notice-text">正在读取本机中文声音…</p> : null}
      {!loading && voices.length === 0 ? (
        <p className="notice-text">{supported ? k_msg_no_voice : '本机暂不支持语音播报，文字通知仍可使用。'}</p>
      ) : null}
      <div className="voice-actions">
        <Button icon="volume-2" disabled={loading || voices.length === 0 || playing != null} onClick={listen}>
          试听示例
        </Button>
        {playing === 'preview' && preview != null ? <Button onClick={() => preview.cancel()}>停止试听</Button> : null}
      </div>
      {lines.map((line) => (
        <p key={line} className="voice-status" role="status">
          {line}
        </p>
      ))}
      <p className="notice-text">设置仅保存在本机。语速保持 0.9，正在播放的通知继续使用原音色。</p>
      <p className="notice-text">
        试听内容：{k_sample_text}
      </p>
    </Dialog>
  );
}

export function VoiceDialog({ onClose }: RegisteredDialogProps) {
  return <VoiceSettings announcer={windowAnnouncer()} onClose={onClose} />;
}
