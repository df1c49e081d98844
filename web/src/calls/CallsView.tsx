// "呼叫记录": the teacher's calls of the active class with statistics, search and filter, the
// scheduled calls, arrival confirmation, cancellation and the re-call through a fresh roster.
// It shows 50 records a page; cards are memoised on what they show, so the one-second clock
// rebuilds only cards whose state, audio line or buttons changed.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { runBounded } from '../api/bounded';
import { k_code_request_cancelled, k_code_sync_timeout } from '../api/errors';
import type { ViewProps } from '../app/registry';
import type { CallRecord, ClassRecord } from '../data/service-records';
import { callDialog } from '../teacher/students/call-entry';
import { Button } from '../ui/Button';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Pager, usePagedList } from '../ui/Pager';
import { EmptyState } from '../ui/EmptyState';
import { Icon } from '../ui/Icon';
import { shownFailure } from '../ui/redact';
import { StateBadge } from './CallBadges';
import {
  audioLook,
  callState,
  callStudents,
  clockTime,
  isLive,
  recallStudents,
  scheduleReasonText,
  shortTime,
} from './rules';
import { useServiceNow } from './useServiceNow';
import { shownText } from '../ui/shown-text';
import './calls.css';

export const k_recall_timeout_ms = 15_000;
export const k_msg_recall_timeout = '读取最新名单超时，请稍后重试。';
export const k_msg_recall_failed = '最新名单暂时无法读取，请稍后重试。';

const k_filters: readonly (readonly [string, string])[] = [
  ['all', '全部呼叫'],
  ['mine', '我发送的'],
  ['scheduled', '待呼叫'],
  ['blocked', '未发出'],
  ['pending', '等待送达'],
  ['expired', '已过期'],
  ['cancelled', '已撤销'],
  ['arrived', '学生已到达'],
];

function errorCode(error: unknown): string {
  return error !== null && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string' ? (error as { code: string }).code : '';
}

// What one call's card shows at a time; equal views draw the same card.
export interface CardView {
  readonly call: CallRecord;
  readonly state: string;
  readonly audio: string;
  readonly audioIcon: string;
  readonly live: boolean;
  readonly own: boolean;
}

export function cardView(call: CallRecord, now: number, teacherId: string): CardView {
  const audio = audioLook(call, now);
  return { call, state: callState(call, now), audio: audio.text, audioIcon: audio.icon, live: isLive(call, now), own: call.teacherId === teacherId };
}

export function searchText(call: CallRecord): string {
  return `${callStudents(call)
    .map((student) => student.name)
    .join(' ')} ${shownText(call.content)} ${shownText(call.teacherName)}`;
}

export function filterCalls(views: readonly CardView[], search: string, filter: string): CardView[] {
  return views.filter((view) => {
    if (search !== '' && !searchText(view.call).includes(search)) return false;
    if (filter === 'all') return true;
    if (filter === 'mine') return view.own;
    return view.state === filter;
  });
}

interface CardActions {
  details(call: CallRecord): void;
  arrive(call: CallRecord): void;
  recall(call: CallRecord): void;
  cancel(call: CallRecord): void;
  edit(call: CallRecord): void;
  cancelSchedule(call: CallRecord): void;
}

interface CardProps {
  readonly view: CardView;
  readonly actions: CardActions;
  // Whether actions needing the network or a free re-call slot can start.
  readonly canRecall: boolean;
  readonly online: boolean;
  readonly cancelling: boolean;
}

const SentCard = memo(function SentCard({ view, actions, canRecall }: CardProps) {
  const { call, state, own, live } = view;
  const names = callStudents(call).map((student) => student.name);
  const arrived = call.arrivedAt != null;
  return (
    <li className="call-card" data-call-id={call.id}>
      <div className="call-card-head">
        <strong className="call-card-content" title={shownText(call.content)}>
          {shownText(call.content)}
        </strong>
        <StateBadge state={state} />
      </div>
      <p className="call-meta">
        {shortTime(call.createdAt)} · <Icon name={view.audioIcon} size={14} /> {view.audio} · 有效至 {clockTime(call.expiresAt)}
      </p>
      <div className="call-actions">
        <Button onClick={() => actions.details(call)}>查看详情</Button>
        {own ? (
          <>
            <Button
              icon="user-round-check"
              disabled={arrived || call.displayedAt == null || call.cancelledAt != null}
              onClick={() => actions.arrive(call)}
            >
              {arrived ? '已确认到达' : '学生已到达'}
            </Button>
            <Button icon="bell-ring" aria-label={`再次呼叫${names.join('、')}`} disabled={!canRecall} onClick={() => actions.recall(call)}>
              再次提醒
            </Button>
            {live && call.ackAt == null ? (
              <Button variant="danger" onClick={() => actions.cancel(call)}>
                撤销呼叫
              </Button>
            ) : null}
          </>
        ) : null}
      </div>
    </li>
  );
});

const ScheduledCard = memo(function ScheduledCard({ view, actions, online, cancelling }: CardProps) {
  const { call, state, own } = view;
  const reason = scheduleReasonText(call.reason);
  return (
    <li className="call-card" data-call-id={call.id}>
      <div className="call-card-head">
        <Icon name="clock-3" size={16} />
        <strong className="call-card-content">{shownText(call.content)}</strong>
        <StateBadge state={state} />
      </div>
      <p className="call-meta">{shortTime(call.scheduledAt)} 呼叫 · 北京时间</p>
      <p className="call-meta">{shownText(call.teacherName)}</p>
      <p className="call-meta">
        {callStudents(call).length} 位同学 · 有效 {call.expiresMinutes ?? ''} 分钟 · {call.speechRequested ? '语音及文字' : '仅文字'}
      </p>
      {reason != null ? <p className="call-meta">{reason}</p> : null}
      {own && state === 'scheduled' ? (
        <div className="call-actions">
          <Button disabled={cancelling || !online} onClick={() => actions.edit(call)}>
            修改预约
          </Button>
          <Button variant="danger" disabled={cancelling || !online} onClick={() => actions.cancelSchedule(call)}>
            取消预约
          </Button>
        </div>
      ) : null}
    </li>
  );
});

export function CallsView({ app }: ViewProps) {
  const classInfo = app.classes.find((item) => item.id === app.activeClassId) ?? app.classes[0] ?? null;
  if (classInfo == null) {
    return (
      <EmptyState
        icon="users"
        title="还没有加入班级"
        description="加入班级后即可呼叫本班学生。"
        action={
          <Button variant="primary" onClick={() => app.showModal({ type: 'join' })}>
            加入班级
          </Button>
        }
      />
    );
  }
  return <ClassCalls key={classInfo.id} app={app} classInfo={classInfo} />;
}

type Confirming = { readonly kind: 'cancel' | 'schedule'; readonly call: CallRecord } | null;

function ClassCalls({ app, classInfo }: ViewProps & { readonly classInfo: ClassRecord }) {
  const school = useSyncExternalStore(app.school.subscribe, app.school.getSnapshot);
  const now = useServiceNow(app.api);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('all');
  const [recalling, setRecalling] = useState(false);
  const [confirming, setConfirming] = useState<Confirming>(null);
  const latest = useRef({ app, classInfo, mounted: true });
  latest.current = { app, classInfo, mounted: true };
  const recall = useRef<AbortController | null>(null);
  const teacherId = app.profile.id;
  const revision = app.runtime.identityRevision;

  // A change of class, teacher or identity (or leaving the view) ends a running re-call.
  useEffect(() => {
    latest.current.mounted = true;
    return () => {
      latest.current.mounted = false;
      recall.current?.abort();
    };
  }, [classInfo.id, teacherId, revision]);

  const calls = useMemo(() => school.calls.filter((call) => call.classId === classInfo.id), [school, classInfo.id]);
  // Views keep their identity while what they show stays the same, so memoised cards skip.
  const previous = useRef(new Map<string, CardView>());
  const views = useMemo(() => {
    const next = new Map<string, CardView>();
    const out = calls.map((call) => {
      const fresh = cardView(call, now, teacherId);
      const before = previous.current.get(call.id);
      const kept =
        before != null && before.call === call && before.state === fresh.state && before.audio === fresh.audio && before.live === fresh.live && before.own === fresh.own
          ? before
          : fresh;
      next.set(call.id, kept);
      return kept;
    });
    previous.current = next;
    return out;
  }, [calls, now, teacherId]);
  const shown = filterCalls(views, search, filter);
  // A long history is shown 50 records a page, back to the first page on a new search or filter.
  const paged = usePagedList(shown, `${classInfo.id}\u0000${filter}\u0000${search}`);

  const startRecall = useCallback(
    async (call: CallRecord) => {
      const { app: start, classInfo: cls } = latest.current;
      if (recall.current != null || !start.online) return;
      const controller = new AbortController();
      recall.current = controller;
      setRecalling(true);
      const startRevision = start.runtime.identityRevision;
      const startTeacher = start.profile.id;
      const current = () => {
        const { app: now, classInfo: nowClass, mounted } = latest.current;
        return (
          mounted &&
          !controller.signal.aborted &&
          now.view === 'calls' &&
          now.mode === 'teacher' &&
          nowClass.id === cls.id &&
          now.profile.id === startTeacher &&
          now.runtime.identityRevision === startRevision &&
          now.runtime.authenticated
        );
      };
      try {
        await runBounded((signal) => start.school.refreshRoster(cls.id, { signal, shouldApply: current }), {
          signal: controller.signal,
          timeoutMs: k_recall_timeout_ms,
        });
        if (!current()) return;
        const checked = recallStudents(call, cls.id, start.school.rosterOf(cls.id));
        if ('error' in checked) return start.notify(checked.error);
        start.showModal(callDialog(cls, checked.ids));
      } catch (error) {
        if (!current() || errorCode(error) === k_code_request_cancelled) return;
        start.notify(errorCode(error) === k_code_sync_timeout ? k_msg_recall_timeout : shownFailure(error, k_msg_recall_failed), 'failure');
      } finally {
        if (recall.current === controller) recall.current = null;
        if (latest.current.mounted) setRecalling(false);
      }
    },
    [],
  );

  const actions = useMemo<CardActions>(
    () => ({
      details: (call) => latest.current.app.showModal({ type: 'call-details', payload: call }),
      arrive: (call) => {
        const { app: now, classInfo: cls } = latest.current;
        now.school.action(call.id, 'arrive', cls.id, '').then(
          () => now.notify('已由你确认学生到达', 'success'),
          (error: unknown) => now.notify(shownFailure(error)),
        );
      },
      recall: (call) => void startRecall(call),
      cancel: (call) => setConfirming({ kind: 'cancel', call }),
      edit: (call) => {
        const { app: now, classInfo: cls } = latest.current;
        const ids = callStudents(call).map((student) => student.id);
        now.showModal({ type: 'call', payload: { ...(callDialog(cls, ids).payload as object), schedule: call } });
      },
      cancelSchedule: (call) => setConfirming({ kind: 'schedule', call }),
    }),
    [startRecall],
  );

  const cancelSchedule = async (call: CallRecord) => {
    try {
      await app.school.cancelSchedule(call);
      app.notify('预约已取消', 'success');
    } catch (error) {
      // The record shows its current state next to the error.
      await app.school.refreshCalls(classInfo.id).catch(() => {});
      throw error;
    }
  };

  const count = (test: (call: CallRecord) => boolean) => calls.filter(test).length;
  const canRecall = !recalling && app.online;
  const cancellingSchedule = confirming?.kind === 'schedule';

  let body;
  if (calls.length === 0) {
    body = (
      <EmptyState
        icon="bell"
        title="暂无呼叫记录"
        description="从学生名单选择同学，发送一条报到通告。"
        action={<Button onClick={() => app.setView('students')}>前往学生名单</Button>}
      />
    );
  } else if (shown.length === 0) {
    body = (
      <EmptyState
        icon="search"
        title="没有符合条件的记录"
        description="可以调整筛选条件，或清除筛选后查看全部呼叫记录。"
        action={
          <Button
            onClick={() => {
              setSearch('');
              setFilter('all');
            }}
          >
            清除筛选
          </Button>
        }
      />
    );
  } else {
    body = (
      <ul className="call-cards">
        {paged.items.map((view) => {
          const Card = view.call.scheduleState != null ? ScheduledCard : SentCard;
          return (
            <Card key={view.call.id} view={view} actions={actions} canRecall={canRecall} online={app.online} cancelling={cancellingSchedule} />
          );
        })}
      </ul>
    );
  }

  return (
    <div className="calls-view">
      <section className="calls-stats" aria-label="呼叫统计">
        <span>已发送 {count((call) => call.scheduleState == null)}</span>
        <span>待送达 {views.filter((view) => view.state === 'pending').length}</span>
        <span>教室已显示 {count((call) => call.displayedAt != null)}</span>
        <span>学生已到达 {count((call) => call.arrivedAt != null)}</span>
      </section>
      <div className="calls-page-head">
        <input
          type="search"
          className="kit-control kit-search"
          aria-label="搜索呼叫记录"
          placeholder="搜索学生、教师或通告内容…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select className="kit-control kit-filter" aria-label="筛选呼叫记录" value={filter} onChange={(event) => setFilter(event.target.value)}>
          {k_filters.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <span className="calls-spacer" />
        <Button variant="primary" icon="bell-ring" onClick={() => app.setView('students')}>
          选择学生呼叫
        </Button>
      </div>
      {body}
      <Pager page={paged.page} pageCount={paged.pageCount} total={paged.total} label="呼叫记录分页" onPage={paged.setPage} />
      <p className="calls-note">
        “教室已显示”与“语音已播报”来自接收窗口反馈。“学生已到达”需要呼叫教师本人确认。待执行预约完整显示；已发送呼叫与已结束预约分别显示近 30 天内最近 100 条。
      </p>
      {confirming?.kind === 'cancel' ? (
        <ConfirmDialog
          title="撤销这条呼叫？"
          text="撤销后停止后续显示与提醒。已经显示或播放的内容无法收回，历史记录会保留。"
          confirmLabel="确认撤销"
          onConfirm={async () => {
            await app.school.action(confirming.call.id, 'cancel', classInfo.id, '');
          }}
          onClose={() => setConfirming(null)}
        />
      ) : null}
      {confirming?.kind === 'schedule' ? (
        <ConfirmDialog
          title="取消这次定时呼叫？"
          text="取消后将不再发送。"
          confirmLabel="取消预约"
          onConfirm={() => cancelSchedule(confirming.call)}
          onClose={() => setConfirming(null)}
        />
      ) : null}
    </div>
  );
}
