// Tool page "课堂计时器": the shared countdown of the class, shown large. The record and its
// changes come from the tool host; the time shown is always worked out from the deadline.
import { useEffect, useRef, useState } from 'react';
import { windowBeeps } from '../speech/beeps';
import { Button } from '../ui/Button';
import type { TimerRecord } from './timer/record';
import { clockText, durationFields, parseDuration, remainingAt, type DurationFields } from './timer/transition';
import { useElementFullscreen } from '../ui/useElementFullscreen';
import { shownFailure } from '../ui/redact';
import './Countdown.css';

export const k_msg_audio_unavailable = '当前设备无法播放提示音，到时仍会显示文字提醒。';
export const k_msg_not_saved = '计时设置未保存，请重试。';
export const k_msg_fullscreen_failed = '当前窗口无法进入全屏，请最大化窗口查看。';
const k_refresh_ms = 200;
const k_presets = [1, 3, 5, 10, 15, 45];

const k_phase_label = { idle: '未开始', running: '进行中', paused: '已暂停', finished: '时间到' } as const;
const k_phase_message = {
  idle: '设置时长，开始本轮课堂活动。',
  running: '切换页面后仍会继续计时。',
  paused: '已暂停，点击继续后接着计时。',
  finished: '时间到，请结束本轮活动。',
} as const;

interface CountdownHost {
  readonly classInfo: { readonly id: string; readonly name: string };
  readonly countdown: TimerRecord;
  change(revision: number, operation: string, payload?: unknown): Promise<TimerRecord | undefined>;
  close(): void;
}

function errorText(error: unknown): string {
  return shownFailure(error, k_msg_not_saved);
}

// Repaints while running, every 200 ms and whenever the window comes back into view.
function useClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!running) return;
    const tick = () => setNow(Date.now());
    const timer = setInterval(tick, k_refresh_ms);
    window.addEventListener('focus', tick);
    document.addEventListener('visibilitychange', tick);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', tick);
      document.removeEventListener('visibilitychange', tick);
    };
  }, [running]);
  return now;
}

export default function Countdown({ host: untyped }: { readonly host: unknown }) {
  const host = untyped as CountdownHost;
  const record = host.countdown;
  const [fields, setFields] = useState<DurationFields>(() => durationFields(record.durationSeconds));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [audioNote, setAudioNote] = useState('');
  const [preview, setPreview] = useState('');
  const { ref: pageRef, fullscreen, toggle: toggleFullscreen } = useElementFullscreen<HTMLDivElement>(() => setError(k_msg_fullscreen_failed));
  const busyRef = useRef(false);
  const now = useClock(record.phase === 'running');

  useEffect(() => setFields(durationFields(record.durationSeconds)), [record.durationSeconds]);

  const parsed = parseDuration(fields);
  const remaining = record.phase === 'idle' && parsed.ok ? parsed.seconds * 1000 : remainingAt(record, now);
  const warning = record.phase === 'finished' || (record.phase === 'running' && remaining <= 10_000);
  const locked = record.phase === 'running' || record.phase === 'paused';

  const act = async (operation: string, payload?: unknown) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const revision = record.revision;
    try {
      if ((operation === 'start' || operation === 'resume') && record.sound) {
        setAudioNote((await windowBeeps().unlock()) ? '' : k_msg_audio_unavailable);
      }
      windowBeeps().stop();
      const next = await host.change(revision, operation, payload);
      setError('');
      if (operation === 'reset') setFields(durationFields((next ?? record).durationSeconds));
    } catch (caught) {
      setError(errorText(caught));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const main = () => {
    if (record.phase === 'running') return void act('pause');
    if (record.phase === 'paused') return void act('resume');
    if (record.phase === 'finished') return void act('start', { durationSeconds: record.durationSeconds });
    if (!parsed.ok) return setError(parsed.message);
    void act('start', { durationSeconds: parsed.seconds });
  };
  const mainLabel = { running: '暂停计时', paused: '继续计时', finished: '再次开始', idle: '开始计时' }[record.phase];

  const tryBeeps = async () => {
    const beeps = windowBeeps();
    const played = (await beeps.unlock()) && beeps.play();
    setPreview(played ? '已播放提示音' : '暂时无法播放提示音，请检查声音设置或等待课堂播报结束。');
  };

  const field = (name: keyof DurationFields, label: string) => (
    <label className="countdown-field">
      <span>{label}</span>
      <input className="kit-control" inputMode="numeric" value={fields[name]} disabled={locked} aria-label={label} onChange={(event) => setFields({ ...fields, [name]: event.target.value })} />
    </label>
  );

  return (
    <div ref={pageRef} className={`countdown-page${warning && record.phase === 'finished' ? ' is-finished' : ''}${fullscreen ? ' is-fullscreen' : ''}`}>
      <div className="countdown-toolbar">
        <Button variant="ghost" icon="arrow-left" onClick={host.close}>
          返回课堂工具
        </Button>
        {fullscreen && (
          <div className="countdown-title">
            <strong>课堂计时器</strong> <span>{host.classInfo.name}</span>
          </div>
        )}
        <Button icon={fullscreen ? 'minimize' : 'maximize'} onClick={() => void toggleFullscreen()}>
          {fullscreen ? '退出全屏' : '全屏展示'}
        </Button>
      </div>
      <section className="countdown-stage" aria-live="polite">
        <span className="countdown-phase">{k_phase_label[record.phase]}</span>
        <span className="countdown-caption">剩余时间</span>
        <div className={`countdown-clock${warning ? ' is-warning' : ''}`} role="timer">
          {clockText(remaining)}
        </div>
        <p className="countdown-message">{k_phase_message[record.phase]}</p>
        <div className="countdown-actions">
          <Button variant="primary" disabled={busy} onClick={main}>
            {mainLabel}
          </Button>
          <Button disabled={busy} onClick={() => void act('reset')}>
            重置
          </Button>
        </div>
        {error !== '' && (
          <p className="countdown-error" role="alert">
            {error}
          </p>
        )}
        {audioNote !== '' && <p className="countdown-note">{audioNote}</p>}
      </section>
      {!fullscreen && (
        <section className="countdown-settings panel-card">
          <h3>计时设置</h3>
          <div className="countdown-presets">
            {k_presets.map((minutes) => {
              const marked = fields.hours.replace(/^0+/, '') === '' && fields.seconds.replace(/^0+/, '') === '' && parsed.ok && parsed.seconds === minutes * 60;
              return (
                <Button key={minutes} variant={marked ? 'primary' : 'secondary'} aria-pressed={marked} disabled={locked} onClick={() => setFields(durationFields(minutes * 60))}>
                  {minutes} 分钟
                </Button>
              );
            })}
          </div>
          <div className="countdown-fields">
            {field('hours', '小时')}
            {field('minutes', '分钟')}
            {field('seconds', '秒')}
          </div>
          {locked && <p className="countdown-hint">重置后可以重新设置时长。</p>}
          <label className="countdown-sound">
            <input type="checkbox" checked={record.sound} disabled={busy} onChange={(event) => void act('sound', { sound: event.target.checked })} />
            <span>到时提示音</span>
            <small>课堂通知播报优先</small>
          </label>
          <Button onClick={() => void tryBeeps()}>试听提示音</Button>
          {preview !== '' && <p className="countdown-note">{preview}</p>}
        </section>
      )}
    </div>
  );
}
