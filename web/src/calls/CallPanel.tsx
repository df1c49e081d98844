// The incoming-call panel over every classroom view: the shown call while it is live and not
// acknowledged, with "知道了", the close button that dismisses it, and the way to turn the
// room's sound on for a call that asked for speech.
import { useSyncExternalStore } from 'react';
import type { ViewProps } from '../app/registry';
import { Button } from '../ui/Button';
import { Icon } from '../ui/Icon';
import { CallAudioLine } from './CallBadges';
import { CallReceiver } from './receiver';
import { callStudents, isLive, shortTime, studentLabel } from './rules';
import { useServiceNow } from './useServiceNow';
import { shownText } from '../ui/shown-text';
import './calls.css';

export function receiverOf(app: ViewProps['app']): CallReceiver | null {
  return app.callReceiver instanceof CallReceiver ? app.callReceiver : null;
}

export function CallPanel({ app }: ViewProps) {
  const receiver = receiverOf(app);
  if (receiver == null || app.mode !== 'classroom' || app.setupStep != null) return null;
  return <ShownCall app={app} receiver={receiver} />;
}

function ShownCall({ app, receiver }: ViewProps & { readonly receiver: CallReceiver }) {
  const snapshot = useSyncExternalStore(receiver.subscribe, receiver.getSnapshot);
  const now = useServiceNow(app.api);
  const call = app.activeCall;
  if (call == null || !isLive(call, now) || call.ackAt != null) return null;
  const students = callStudents(call);
  return (
    <section className="call-panel" role="region" aria-label="收到学生呼叫">
      <header className="call-panel-head">
        <Icon name="bell-ring" size={22} />
        <h2>学生呼叫</h2>
        <span className="call-tag">新通告</span>
        <button type="button" className="dialog-close" aria-label="收起学生呼叫" onClick={() => void receiver.dismiss(call)}>
          <Icon name="x" size={18} />
        </button>
      </header>
      <p className="call-panel-names">{students.map((student) => student.name).join('、')}</p>
      <p className="call-meta">{students.map(studentLabel).join(' · ')}</p>
      <p className="call-panel-content">{shownText(call.content)}</p>
      <p className="call-meta">{shownText(call.teacherName)}</p>
      <p className="call-meta">
        {shownText(call.className)} · {shortTime(call.createdAt)}
      </p>
      <CallAudioLine call={call} now={now} />
      <div className="call-actions">
        <Button variant="primary" icon="circle-check" onClick={() => void receiver.acknowledge(call)}>
          知道了
        </Button>
        {call.speechRequested && !snapshot.speechEnabled ? (
          <Button
            icon="volume-2"
            onClick={() => {
              receiver.toggleSpeech(true);
              void receiver.play(call, true);
            }}
          >
            开启声音并播报本条
          </Button>
        ) : null}
      </div>
    </section>
  );
}
