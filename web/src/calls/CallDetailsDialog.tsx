// "呼叫详情": a call's state, students, content, the steps it went through and its speech line.
// Shared by the classroom notices and the teacher's call history.
import type { DialogProps } from '../app/registry';
import type { CallRecord } from '../data/service-records';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { CallStateBadge } from './CallBadges';
import { callStudents, shortTime, studentLabel } from './rules';
import { useServiceNow } from './useServiceNow';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';
import './calls.css';

interface Step {
  readonly label: string;
  readonly at: number | null;
  readonly always: boolean;
}

export function callSteps(call: CallRecord): Step[] {
  return [
    { label: '呼叫已发送', at: call.createdAt, always: true },
    { label: '教室已接收', at: call.deliveredAt, always: true },
    { label: '教室已显示', at: call.displayedAt, always: true },
    { label: '语音已播报', at: call.spokenAt, always: false },
    { label: '教室点击“知道了”', at: call.ackAt, always: false },
    { label: '教师确认学生到达', at: call.arrivedAt, always: false },
    { label: '呼叫已撤销', at: call.cancelledAt, always: false },
  ].filter((step) => step.always || step.at != null);
}

export function isCallRecord(value: unknown): value is CallRecord {
  return value !== null && typeof value === 'object' && typeof (value as { id?: unknown }).id === 'string' && Array.isArray((value as { students?: unknown }).students);
}

export function CallDetailsDialog({ app, payload, onClose }: DialogProps) {
  const now = useServiceNow(app.api);
  if (!isCallRecord(payload)) return null;
  // The store's copy when it still holds the call, so the steps follow it while open.
  const call = app.school.getState().calls.find((item) => item.id === payload.id) ?? payload;
  const speech = call.speechRequested ? '已请求语音播报' : '本条只显示文字';
  // The classroom reports its own speech failure text; it is shown like every failure.
  const audioError = shownFailure(shownText(call.audioError), '');
  return (
    <Dialog title="呼叫详情" subtitle={`${shownText(call.className)} · ${shownText(call.teacherName)}`} onClose={onClose} footer={<Button onClick={onClose}>关闭</Button>}>
      <CallStateBadge call={call} now={now} />
      <p>{callStudents(call).map(studentLabel).join('、')}</p>
      <p className="call-card-content">{shownText(call.content)}</p>
      <ol className="call-timeline" aria-label="呼叫进度">
        {callSteps(call).map((step) => (
          <li key={step.label}>
            <span>{step.label}</span>
            <span>{step.at != null ? shortTime(step.at) : '尚未发生'}</span>
          </li>
        ))}
      </ol>
      <p className="call-meta">{audioError !== '' ? `${speech} · ${audioError}` : speech}</p>
    </Dialog>
  );
}
