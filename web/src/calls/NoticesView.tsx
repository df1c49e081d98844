// "课堂通知": the class's notices (the service's history merged with the calls the store holds),
// the speech switch and the entry to the voice settings.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { ViewProps } from '../app/registry';
import { Button } from '../ui/Button';
import { EmptyState } from '../ui/EmptyState';
import { StateBadge } from './CallBadges';
import { Icon } from '../ui/Icon';
import { receiverOf } from './CallPanel';
import type { CallReceiver } from './receiver';
import { loadHistoryPage, k_msg_history_unreadable } from './notices';
import { audioLook, callState, isOpen, mergeCalls, shortTime, withoutErased } from './rules';
import { useServiceNow } from './useServiceNow';
import type { CallRecord } from '../data/service-records';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';
import './calls.css';

type Tab = 'all' | 'open' | 'ended';

const k_tabs: readonly (readonly [Tab, string])[] = [
  ['all', '全部通知'],
  ['open', '待处理'],
  ['ended', '已结束'],
];

interface History {
  readonly calls: readonly CallRecord[];
  readonly nextCursor: string | null;
  readonly loading: boolean;
  readonly error: string | null;
}

const k_empty_history: History = { calls: [], nextCursor: null, loading: true, error: null };

function messageOf(error: unknown): string {
  return shownFailure(error, k_msg_history_unreadable);
}

export function NoticesView({ app }: ViewProps) {
  const receiver = receiverOf(app);
  if (receiver == null || app.classroom == null) return <EmptyState icon="bell" title="暂时没有课堂通告" />;
  return <Notices app={app} receiver={receiver} />;
}

interface NoticeActions {
  details(call: CallRecord): void;
  replay(call: CallRecord): void;
  acknowledge(call: CallRecord): Promise<void>;
}

interface NoticeCardProps {
  readonly call: CallRecord;
  readonly state: string;
  readonly audio: string;
  readonly audioIcon: string;
  readonly open: boolean;
  readonly speaking: boolean;
  readonly busy: boolean;
  readonly anyBusy: boolean;
  readonly actions: NoticeActions;
}

const NoticeCard = memo(function NoticeCard({ call, state, audio, audioIcon, open, speaking, busy, anyBusy, actions }: NoticeCardProps) {
  return (
    <li className={open ? 'call-card' : 'call-card is-ended'} data-call-id={call.id}>
      <div className="call-card-head">
        <strong>学生呼叫</strong>
        <StateBadge state={state} />
      </div>
      <p className="call-card-content">{shownText(call.content)}</p>
      <p className="call-meta">
        {shownText(call.teacherName)} · {shortTime(call.createdAt)}
      </p>
      <span className="call-meta call-audio">
        <Icon name={audioIcon} size={14} /> {audio}
      </span>
      <div className="call-actions">
        <Button onClick={() => actions.details(call)}>详情</Button>
        <Button icon="volume-2" disabled={!open || speaking} onClick={() => actions.replay(call)}>
          重新播报
        </Button>
        <Button variant="primary" disabled={!open || anyBusy} loading={busy} onClick={() => void actions.acknowledge(call)}>
          {call.ackAt != null ? '已确认' : '知道了'}
        </Button>
      </div>
    </li>
  );
});

function Notices({ app, receiver }: ViewProps & { readonly receiver: CallReceiver }) {
  const classroom = app.classroom!;
  const snapshot = useSyncExternalStore(receiver.subscribe, receiver.getSnapshot);
  const school = useSyncExternalStore(app.school.subscribe, app.school.getSnapshot);
  const now = useServiceNow(app.api);
  const [history, setHistory] = useState<History>(k_empty_history);
  const [tab, setTab] = useState<Tab>('all');
  const [busyId, setBusyId] = useState<string | null>(null);
  const generation = useRef(0);

  // Each load notes the class and identity it began under; a reply for another applies nothing.
  const load = useCallback(
    async (cursor: string | null) => {
      const mine = ++generation.current;
      const revision = app.runtime.identityRevision;
      setHistory((current) => ({ ...(cursor == null ? k_empty_history : current), loading: true, error: null }));
      try {
        const page = await loadHistoryPage(app.api, classroom, cursor);
        if (mine !== generation.current || revision !== app.runtime.identityRevision) return;
        setHistory((current) => ({
          calls: cursor == null ? page.calls : mergeCalls(current.calls, page.calls, app.api.now()),
          nextCursor: page.nextCursor,
          loading: false,
          error: null,
        }));
      } catch (error) {
        if (mine !== generation.current) return;
        setHistory((current) => ({ ...current, loading: false, error: messageOf(error) }));
      }
    },
    [app.api, app.runtime, classroom],
  );

  useEffect(() => {
    void load(null);
    return () => {
      generation.current += 1;
    };
  }, [load, classroom.id]);

  const stored = school.calls.filter((call) => call.classId === classroom.id);
  const roster = app.school.rosterOf(classroom.id);
  const calls = withoutErased(mergeCalls(history.calls, stored, now), roster);
  const shown = calls.filter((call) => (tab === 'all' ? true : tab === 'open' ? isOpen(call, now) : !isOpen(call, now)));

  const latest = useRef({ app, receiver, classroom, load });
  latest.current = { app, receiver, classroom, load };
  // Stable across renders, so a card whose own values did not change is not drawn again.
  const actions = useMemo<NoticeActions>(
    () => ({
      details: (call) => latest.current.app.showModal({ type: 'call-details', payload: call }),
      replay: (call) => void latest.current.receiver.play(call),
      acknowledge: async (call) => {
        const { app: now, receiver: owner, classroom: bound, load: reload } = latest.current;
        setBusyId(call.id);
        try {
          await now.school.action(call.id, 'display', bound.id, owner.id);
          await owner.acknowledge(call);
          await reload(null);
        } catch (error) {
          now.notify(messageOf(error));
        } finally {
          setBusyId(null);
        }
      },
    }),
    [],
  );

  let empty = null;
  if (shown.length === 0) {
    if (history.loading) empty = <EmptyState icon="bell" title="正在读取课堂通知" description="正在从服务器读取记录。" />;
    else if (history.error != null) empty = <EmptyState icon="bell" title="暂时无法读取历史记录" description="请检查网络连接后重试。" />;
    else empty = <EmptyState icon="bell" title="暂时没有课堂通告" description="教师从本班学生名单发送呼叫后，通告会显示在这里。" />;
  }

  return (
    <div className="notices-view">
      <div className="calls-page-head">
        <div className="calls-tabs" role="tablist" aria-label="课堂通知">
          {k_tabs.map(([value, label]) => (
            <button key={value} type="button" role="tab" className="btn btn-ghost" aria-selected={tab === value} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
        <span className="call-meta">近 30 天记录</span>
        <span className="calls-spacer" />
        <Button icon="audio-lines" onClick={() => app.showModal({ type: 'voice' })}>
          播报音色
        </Button>
        <Button variant={snapshot.speechEnabled ? 'primary' : 'secondary'} icon={snapshot.speechEnabled ? 'volume-2' : 'volume-x'} onClick={() => receiver.toggleSpeech()}>
          {snapshot.speechEnabled ? '语音已开启' : '开启语音播报'}
        </Button>
      </div>
      {history.error != null ? (
        <p className="form-error" role="alert">
          {history.error} <Button onClick={() => void load(null)}>重试</Button>
        </p>
      ) : null}
      {empty ?? (
        <ul className="call-cards">
          {shown.map((call) => {
            const open = isOpen(call, now);
            const audio = audioLook(call, now);
            return (
              <NoticeCard
                key={call.id}
                call={call}
                state={callState(call, now)}
                audio={audio.text}
                audioIcon={audio.icon}
                open={open}
                speaking={snapshot.speaking}
                busy={busyId === call.id}
                anyBusy={busyId != null}
                actions={actions}
              />
            );
          })}
        </ul>
      )}
      {history.nextCursor != null ? (
        <Button disabled={history.loading} onClick={() => void load(history.nextCursor)}>
          {history.loading ? '正在加载…' : '加载更早记录'}
        </Button>
      ) : null}
    </div>
  );
}
