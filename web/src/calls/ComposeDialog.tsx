// "呼叫学生": compose a call to the chosen students of a joined class, send it at once or
// schedule it (or edit a schedule). The request id is drawn once when the dialog opens and kept
// across edits and retries, so the service knows a retry as the same request.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { k_code_request_cancelled } from '../api/errors';
import type { DialogProps } from '../app/registry';
import { beijingInputValue } from '../lib/beijing-time';
import { windowAnnouncer } from '../speech/announcer';
import { readCallDialogPayload } from '../teacher/students/call-entry';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { shownFailure } from '../ui/redact';
import { isCallRecord } from './CallDetailsDialog';
import {
  defaultCallText,
  k_max_content,
  k_max_location,
  k_schedule_window_ms,
  k_validity_minutes,
  readScheduledTime,
  rosterStudents,
  shortTime,
} from './rules';
import type { CallRecord } from '../data/service-records';
import { shownText } from '../ui/shown-text';
import './calls.css';

export const k_msg_compose_invalid = '班级成员或名单已变化，请重新选择学生。';
export const k_msg_compose_failed = '呼叫未能发送，请稍后重试。';
const k_default_minutes = 10;
const k_default_delay_ms = 5 * 60_000;

function scheduleOf(payload: unknown): CallRecord | null {
  if (payload === null || typeof payload !== 'object') return null;
  const schedule = (payload as { schedule?: unknown }).schedule;
  return isCallRecord(schedule) && schedule.scheduleState != null ? schedule : null;
}

function remembered(profile: Record<string, unknown>): string {
  return typeof profile.callLocation === 'string' ? profile.callLocation : '';
}

function errorCode(error: unknown): string {
  return error !== null && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string' ? (error as { code: string }).code : '';
}

export function ComposeDialog({ app, payload, onClose }: DialogProps) {
  const request = readCallDialogPayload(payload);
  if (request == null) return null;
  return <Compose app={app} onClose={onClose} classId={request.classInfo.id} studentIds={request.studentIds} schedule={scheduleOf(payload)} />;
}

interface ComposeProps {
  readonly app: DialogProps['app'];
  readonly onClose: () => void;
  readonly classId: string;
  readonly studentIds: readonly string[];
  readonly schedule: CallRecord | null;
}

function Compose({ app, onClose, classId, studentIds, schedule }: ComposeProps) {
  const school = useSyncExternalStore(app.school.subscribe, app.school.getSnapshot);
  const [requestId] = useState(() => app.api.newKey());
  const [scheduled, setScheduled] = useState(schedule != null);
  const [time, setTime] = useState(() =>
    beijingInputValue(schedule?.scheduledAt ?? app.api.now() + k_default_delay_ms),
  );
  const [location, setLocation] = useState(() => (schedule != null ? shownText(schedule.location) : remembered(app.profile)));
  const [speech, setSpeech] = useState(schedule?.speechRequested ?? true);
  const [minutes, setMinutes] = useState(() => {
    const kept = schedule?.expiresMinutes;
    return kept != null && (k_validity_minutes as readonly number[]).includes(kept) ? kept : k_default_minutes;
  });
  const [custom, setCustom] = useState<string | null>(typeof schedule?.content === 'string' ? schedule.content : null);
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [listening, setListening] = useState(false);
  const preview = useRef<AbortController | null>(null);

  // Closing the dialog stops its preview.
  useEffect(() => () => preview.current?.abort(), []);

  const classInfo = app.classes.find((item) => item.id === classId) ?? null;
  const roster = school.rosters[classId] ?? app.school.rosterOf(classId);
  const active = new Map(rosterStudents(roster).filter((student) => student.active).map((student) => [student.id, student]));
  const students = studentIds.flatMap((id) => active.get(id) ?? []);
  const valid = classInfo != null && students.length > 0 && students.length === studentIds.length;
  const teacher = shownText(app.profile.name);
  const content = custom ?? defaultCallText(students, teacher, location);
  const editing = schedule != null;
  const now = app.api.now();

  const close = () => {
    preview.current?.abort();
    onClose();
  };

  const listen = async () => {
    preview.current?.abort();
    const controller = new AbortController();
    preview.current = controller;
    setListening(true);
    setError('');
    try {
      await windowAnnouncer().speak(content, undefined, { kind: 'preview', signal: controller.signal });
    } catch (failure) {
      if (!controller.signal.aborted) setError(shownFailure(failure));
    } finally {
      if (preview.current === controller) preview.current = null;
      setListening(false);
    }
  };

  const send = async () => {
    if (sending) return;
    if (!valid || classInfo == null) return setError(k_msg_compose_invalid);
    let scheduledAt: string | undefined;
    let at = 0;
    if (scheduled) {
      const read = readScheduledTime(time, app.api.now());
      if ('error' in read) return setError(read.error);
      at = read.at;
      scheduledAt = new Date(at).toISOString();
    }
    setSending(true);
    setError('');
    try {
      await app.school.send({
        id: requestId,
        classInfo,
        studentIds: students.map((student) => student.id),
        content,
        location: location.trim(),
        speechRequested: speech,
        minutes,
        scheduledAt,
        scheduleId: schedule?.id,
        revision: schedule?.revision,
      });
      const place = location.trim();
      app.setProfile((profile) => ({ ...profile, callLocation: place }));
      preview.current?.abort();
      onClose();
      app.setView('calls');
      app.notify(scheduled ? `已预约，${shortTime(at)} 呼叫（北京时间）` : '呼叫已发送，等待教室接收', 'success');
    } catch (failure) {
      if (errorCode(failure) === k_code_request_cancelled) return;
      setError(shownFailure(failure, k_msg_compose_failed));
    } finally {
      setSending(false);
    }
  };

  // Students leaving the roster while the dialog is open say so at once.
  const shownError = !valid ? k_msg_compose_invalid : error;
  const primary = !scheduled ? '发送呼叫' : editing ? '保存预约' : '创建定时呼叫';
  return (
    <Dialog
      title="呼叫学生"
      subtitle="确认学生和报到地点，通告会显示在对应班级的教室电脑上"
      wide
      onClose={sending ? undefined : close}
      footer={
        <>
          <span className="call-meta">
            {shownText(classInfo?.name)} · {students.length} 位同学
          </span>
          <Button disabled={sending} onClick={close}>
            取消
          </Button>
          <Button variant="primary" loading={sending} disabled={!valid || !app.online} onClick={() => void send()}>
            {primary}
          </Button>
        </>
      }
    >
      <div className="compose-grid">
        <div>
          <div className="field">
            <span className="field-label">呼叫对象</span>
            <div className="compose-chips">
              {students.map((student) => (
                <span key={student.id} className="compose-chip">
                  {student.number !== '' ? `${student.name}（${student.number}号）` : student.name}
                </span>
              ))}
            </div>
          </div>
          <div className="field" role="radiogroup" aria-label="呼叫时间">
            <span className="field-label">呼叫时间</span>
            <div className="call-actions">
              <Button variant={scheduled ? 'secondary' : 'primary'} aria-pressed={!scheduled} disabled={editing} onClick={() => setScheduled(false)}>
                立即呼叫
              </Button>
              <Button variant={scheduled ? 'primary' : 'secondary'} aria-pressed={scheduled} onClick={() => setScheduled(true)}>
                定时呼叫
              </Button>
            </div>
          </div>
          {scheduled ? (
            <div className="field">
              <label className="field-label" htmlFor="call-time">
                预约时间（北京时间）
              </label>
              <input
                id="call-time"
                type="datetime-local"
                value={time}
                min={beijingInputValue(now)}
                max={beijingInputValue(now + k_schedule_window_ms)}
                onChange={(event) => setTime(event.target.value)}
              />
            </div>
          ) : null}
          <div className="field">
            <label className="field-label" htmlFor="call-location">
              报到地点（选填）
            </label>
            <input
              id="call-location"
              maxLength={k_max_location}
              placeholder="例如：二楼数学办公室"
              value={location}
              onChange={(event) => setLocation(event.target.value)}
            />
          </div>
          <div className="field">
            <span className="field-label">呼叫教师</span>
            <span>{teacher}</span>
          </div>
          <div className="field">
            <label className="field-label" htmlFor="call-minutes">
              通告有效期
            </label>
            <select id="call-minutes" value={minutes} onChange={(event) => setMinutes(Number(event.target.value))}>
              {k_validity_minutes.map((value) => (
                <option key={value} value={value}>
                  {value} 分钟内有效
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label className="compose-check">
              <input type="checkbox" checked={speech} onChange={(event) => setSpeech(event.target.checked)} />
              同时语音播报
            </label>
            <span className="field-hint">教室开启声音后播报一次</span>
          </div>
        </div>
        <div>
          <h3 className="field-label">教室通告预览</h3>
          <p className="call-panel-names">{students.length > 0 ? students.map((student) => student.name).join('、') : '请选择学生'}</p>
          <div className="field">
            <label className="field-label" htmlFor="call-content">
              通告内容，可直接修改
            </label>
            <textarea
              id="call-content"
              aria-label="呼叫通告内容"
              maxLength={k_max_content}
              rows={4}
              value={content}
              onChange={(event) => setCustom(event.target.value)}
            />
          </div>
          <div className="call-actions">
            <Button onClick={() => setCustom(null)}>恢复自动文案</Button>
            <span className="call-meta">
              {content.length}/{k_max_content}
            </span>
            <Button icon="volume-2" loading={listening} onClick={() => void listen()}>
              试听语音
            </Button>
          </div>
        </div>
      </div>
      <p className="notice-text">
        {scheduled ? '预约保存在服务端，关闭软件仍会执行。有效期从预约时间起算，过期不补播。' : '通告会通过同步服务发送，教室收到后返回显示与语音状态。'}
      </p>
      {!app.online ? <p className="notice-text">当前离线，联网后才能发送呼叫。</p> : null}
      {shownError !== '' ? (
        <p className="form-error" role="alert">
          {shownError}
        </p>
      ) : null}
    </Dialog>
  );
}
