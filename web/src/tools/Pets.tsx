// Tool page "班级宠物": the pet wall of the current class, its activities and, for teachers, the
// food records. It shows the class pet store and changes it only through the store's mutate;
// the dialogs live in pets/dialogs.tsx, the decisions in pets/wall.ts.
import { useState, type ReactNode } from 'react';
import type { AppObject } from '../app/app-object';
import { formatBeijing } from '../lib/beijing-time';
import { PetAssetProvider, PetSprite } from '../pet/PetSprite';
import { activityPhase, k_phase_labels, timeOf } from '../pet/rules/class';
import type { PetActivity, PetRecord, PetStudent } from '../pets/records';
import type { PetFeature } from '../pets/usePetsFeature';
import { Button } from '../ui/Button';
import { EmptyState } from '../ui/EmptyState';
import { useElementFullscreen } from '../ui/useElementFullscreen';
import { useNow } from '../ui/useNow';
import { PetDialog, type DialogContext, type DialogState } from './pets/dialogs';
import { ProgressLine } from './pets/parts';
import {
  contributorsText,
  filterCounts,
  isAdopted,
  isAlive,
  isUnfinished,
  k_record_labels,
  lifeLabel,
  matchesFilter,
  pageOf,
  recordAmount,
  recordSplit,
  writableOf,
  type WallFilter,
} from './pets/wall';
import './Pets.css';

export const k_msg_fullscreen_refused = '当前窗口无法进入全屏。';

interface PetsHost {
  readonly app: AppObject;
  readonly close: () => void;
}

type Tab = 'wall' | 'activities' | 'records';

const k_filters: readonly { readonly id: WallFilter; readonly label: string }[] = [
  { id: 'all', label: '全部' },
  { id: 'hungry', label: '饥饿' },
  { id: 'danger', label: '待救助' },
  { id: 'dead', label: '已死亡' },
];

function dateText(value: string | number | null | undefined): string {
  const ms = timeOf(value);
  return Number.isFinite(ms) ? formatBeijing(ms, { year: 'numeric', month: '2-digit', day: '2-digit' }) : '';
}

function dateTimeText(value: string | number | null | undefined): string {
  const ms = timeOf(value);
  return Number.isFinite(ms) ? formatBeijing(ms, { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' }) : '';
}

export default function Pets({ host }: { readonly host: unknown }) {
  const { app, close } = host as PetsHost;
  const feature = app.pets as PetFeature | null;
  if (feature == null) {
    return (
      <div className="pets-page">
        <div className="pets-toolbar">
          <Button variant="ghost" icon="arrow-left" onClick={close}>
            返回工具中心
          </Button>
        </div>
        <EmptyState icon="paw-print" title="登录后使用班级宠物" description="请先登录教师账号并加入班级，或在教室端完成班级绑定。" />
      </div>
    );
  }
  return (
    <PetAssetProvider>
      <PetsPage app={app} feature={feature} close={close} />
    </PetAssetProvider>
  );
}

function PetsPage({ app, feature, close }: { readonly app: AppObject; readonly feature: PetFeature; readonly close: () => void }) {
  const teacher = feature.mode === 'teacher';
  const state = feature.state;
  const [tab, setTab] = useState<Tab>('wall');
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [page, setPage] = useState(1);
  const [filter, setFilter] = useState<WallFilter>('all');
  const [activityTab, setActivityTab] = useState<'ongoing' | 'completed'>('ongoing');
  const { ref: pageRef, fullscreen, toggle: toggleFullscreen } = useElementFullscreen<HTMLDivElement>(() => app.notify(k_msg_fullscreen_refused));
  const now = useNow(30_000) + state.offset;
  const writable = writableOf(feature.enabled, app.online, state);
  const refreshing = state.status === 'refreshing';


  const context: DialogContext = { feature, writable, now, teacherId: app.profile?.id ?? '', open: setDialog };
  const unfinished = state.activities.filter(isUnfinished);
  const syncText = !app.online ? '当前离线，联网后可领养、投喂及更新活动' : state.error !== '' ? state.error : refreshing ? '正在同步…' : '';
  const wallet = state.wallet;

  return (
    <div ref={pageRef} className={`pets-page${teacher ? '' : ' is-classroom'}${fullscreen ? ' is-fullscreen' : ''}`}>
      <div className="pets-toolbar">
        <Button variant="ghost" icon="arrow-left" onClick={close}>
          返回工具中心
        </Button>
        <div className="pets-tabs" role="tablist" aria-label="班级宠物">
          <button type="button" role="tab" aria-selected={tab === 'wall'} onClick={() => setTab('wall')}>
            {teacher ? '宠物伙伴' : '班级宠物墙'} <small>{state.students.length}</small>
          </button>
          <button type="button" role="tab" aria-selected={tab === 'activities'} onClick={() => setTab('activities')}>
            班级活动 <small>{teacher ? unfinished.length : state.activities.length}</small>
          </button>
          {teacher ? (
            <button type="button" role="tab" aria-selected={tab === 'records'} onClick={() => setTab('records')}>
              粮食记录
            </button>
          ) : null}
        </div>
        <div className="pets-sync">
          {syncText !== '' ? <span className={state.error !== '' && app.online ? 'pets-error' : 'pets-note'}>{syncText}</span> : null}
          <Button icon="refresh-cw" disabled={!app.online || refreshing} onClick={() => void feature.store.refresh({ force: true })}>
            同步
          </Button>
        </div>
        {teacher ? (
          <div className="pets-wallet">
            <Button icon="calendar-days" onClick={() => setDialog({ type: 'calendar' })}>
              班级照料日历
            </Button>
            <span>
              今日免费 <strong>{wallet ? `${wallet.free}/${wallet.dailyLimit}` : '—'}</strong>
            </span>
            <span>
              长期可用 <strong>{wallet ? wallet.paid : '—'}</strong>
              <button type="button" className="pets-help" aria-label="粮食规则" onClick={() => setDialog({ type: 'rules' })}>
                ?
              </button>
            </span>
            <span>
              活动预留 <strong>{wallet?.reserved ?? '—'}</strong>
            </span>
          </div>
        ) : (
          <div className="pets-actions">
            <Button icon="book-open" onClick={() => setDialog({ type: 'catalog' })}>
              宠物图鉴
            </Button>
            <Button icon={fullscreen ? 'minimize' : 'maximize'} onClick={() => void toggleFullscreen()}>
              {fullscreen ? '退出全屏' : '全屏展示'}
            </Button>
            <Button icon="settings" onClick={() => setDialog({ type: 'settings' })}>
              荣誉宠物设置
            </Button>
          </div>
        )}
      </div>

      {tab === 'wall' ? (
        <Wall
          feature={feature}
          teacher={teacher}
          writable={writable}
          now={now}
          frozen={dialog != null}
          page={page}
          setPage={setPage}
          filter={filter}
          setFilter={(next) => {
            setFilter(next);
            setPage(1);
          }}
          selected={selected}
          setSelected={setSelected}
          open={setDialog}
          showActivities={() => setTab('activities')}
        />
      ) : tab === 'activities' ? (
        <Activities
          feature={feature}
          teacher={teacher}
          writable={writable}
          now={now}
          teacherId={app.profile?.id ?? ''}
          activityTab={activityTab}
          setActivityTab={setActivityTab}
          open={setDialog}
        />
      ) : (
        <Records records={state.records} />
      )}

      {dialog != null ? <PetDialog context={context} dialog={dialog} /> : null}
    </div>
  );
}

interface WallProps {
  readonly feature: PetFeature;
  readonly teacher: boolean;
  readonly writable: boolean;
  readonly now: number;
  readonly frozen: boolean;
  readonly page: number;
  readonly setPage: (page: number) => void;
  readonly filter: WallFilter;
  readonly setFilter: (filter: WallFilter) => void;
  readonly selected: ReadonlySet<string>;
  readonly setSelected: (selected: ReadonlySet<string>) => void;
  readonly open: (dialog: DialogState) => void;
  readonly showActivities: () => void;
}

function Wall({ feature, teacher, writable, now, frozen, page, setPage, filter, setFilter, selected, setSelected, open, showActivities }: WallProps) {
  const state = feature.state;
  const counts = filterCounts(state.students);
  const filtered = teacher ? state.students.filter((student) => matchesFilter(student, filter)) : state.students;
  const shown = pageOf(filtered, page);
  const ribbon = teacher
    ? undefined
    : state.activities.find((activity) => ['ready', 'active', 'pending'].includes(activityPhase(activity, now)));
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  const openCard = (student: PetStudent) => {
    if (teacher) open({ type: 'feed', ids: [student.id], batch: false });
    else if (isAdopted(student)) open({ type: 'detail', id: student.id });
    else open({ type: 'adopt', id: student.id });
  };
  return (
    <section className="pets-wall">
      {teacher ? (
        <div className="pets-filters">
          {k_filters.map((item) => (
            <button key={item.id} type="button" aria-pressed={filter === item.id} onClick={() => setFilter(item.id)}>
              {item.label} <small>{counts[item.id]}</small>
            </button>
          ))}
          {selected.size > 0 ? (
            <div className="pets-selection">
              <span>已选 {selected.size} 位</span>
              <Button variant="ghost" onClick={() => setSelected(new Set())}>
                取消选择
              </Button>
              <Button variant="primary" disabled={!writable} onClick={() => open({ type: 'feed', ids: [...selected], batch: true })}>
                批量投喂
              </Button>
            </div>
          ) : null}
        </div>
      ) : null}
      {ribbon != null ? (
        <div className="pets-ribbon">
          <strong>{ribbon.name}</strong>
          <span>
            {k_phase_labels[activityPhase(ribbon, now)]} · 达成后每人获得{ribbon.each} 份粮食
          </span>
          <Button variant="ghost" onClick={showActivities}>
            查看活动
          </Button>
        </div>
      ) : null}
      {shown.items.length === 0 ? (
        state.status === 'refreshing' && !state.loaded ? (
          <EmptyState icon="loader-circle" title="正在读取本班名单…" />
        ) : teacher && filter !== 'all' && state.students.length > 0 ? (
          <EmptyState icon="paw-print" title="没有此状态的宠物" description="换一个状态看看其他宠物。" />
        ) : (
          <EmptyState icon="paw-print" title="本班暂无在班学生" description="学生加入班级名单后，会在这里出现自己的宠物。" />
        )
      ) : (
        <ul className="pets-cards">
          {shown.items.map((student) => {
            const adopted = isAdopted(student);
            const tickable = teacher && adopted && isAlive(student);
            return (
              <li key={student.id} className="pets-card" data-student={student.id}>
                {tickable ? (
                  <input
                    type="checkbox"
                    className="pets-tick"
                    aria-label={`选择${student.name}`}
                    checked={selected.has(student.id)}
                    onChange={() => toggle(student.id)}
                  />
                ) : null}
                <button type="button" className="pets-card-body" onClick={() => openCard(student)}>
                  <PetSprite pet={adopted ? student : { id: student.id }} classEvent={state.event} frozen={frozen} />
                  <strong className="pets-card-name">{student.name}</strong>
                  {!teacher ? <span className="pets-card-nickname">{adopted ? student.nickname || '' : '待领养'}</span> : null}
                  {adopted ? (
                    <>
                      <ProgressLine student={student} />
                      <span className={`pets-life is-${student.status ?? ''}`}>{lifeLabel(student)}</span>
                    </>
                  ) : (
                    <span className="pets-note">{teacher ? '待学生在教室端领养' : '选择宠物，给它起个名字'}</span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {shown.pages > 1 ? (
        <nav className="pets-pager" aria-label="宠物分页">
          <Button disabled={shown.page <= 1} onClick={() => setPage(shown.page - 1)}>
            上一页
          </Button>
          <span>
            {shown.page} / {shown.pages}
          </span>
          <Button disabled={shown.page >= shown.pages} onClick={() => setPage(shown.page + 1)}>
            下一页
          </Button>
        </nav>
      ) : null}
    </section>
  );
}

interface ActivitiesProps {
  readonly feature: PetFeature;
  readonly teacher: boolean;
  readonly writable: boolean;
  readonly now: number;
  readonly teacherId: string;
  readonly activityTab: 'ongoing' | 'completed';
  readonly setActivityTab: (tab: 'ongoing' | 'completed') => void;
  readonly open: (dialog: DialogState) => void;
}

function ActivityCard({ activity, now, actions }: { readonly activity: PetActivity; readonly now: number; readonly actions: ReactNode }) {
  const phase = activityPhase(activity, now);
  const percent = activity.required > 0 ? Math.min(100, (activity.funded / activity.required) * 100) : 0;
  const contributors = contributorsText(activity);
  return (
    <li className="pets-activity" data-activity={activity.id}>
      <div className="pets-activity-head">
        <strong>{activity.name}</strong>
        <span className={`pets-pill${phase === 'funding' || phase === 'pending' ? ' is-amber' : ''}`}>{k_phase_labels[phase]}</span>
      </div>
      <p>{activity.rule}</p>
      {phase === 'pending' && (activity.needsCareCount ?? 0) > 0 ? (
        <p className="pets-note">{activity.needsCareCount} 只宠物需先复活或重新领养，活动粮食继续预留。</p>
      ) : null}
      <p className="pets-note">
        {dateTimeText(activity.startAt)}—{dateTimeText(activity.endAt)} · {activity.ownerName ?? ''}发起
      </p>
      <p className="pets-note">
        {activity.count} 人 · 每人 {activity.each} 份
      </p>
      <span className="pets-bar" role="progressbar" aria-valuenow={activity.funded} aria-valuemax={activity.required}>
        <span style={{ width: `${percent}%` }} />
      </span>
      <p>
        {activity.funded} / {activity.required} 份粮食{activity.state === 'completed' ? '已发放' : '已预留'}
      </p>
      {contributors !== '' ? <p className="pets-note">{contributors}</p> : null}
      {actions}
    </li>
  );
}

function Activities({ feature, teacher, writable, now, teacherId, activityTab, setActivityTab, open }: ActivitiesProps) {
  const state = feature.state;
  const shown = teacher ? state.activities : state.activities.filter((activity) => (activityTab === 'ongoing' ? isUnfinished(activity) : !isUnfinished(activity)));
  const historyShown = teacher || activityTab === 'completed';
  const refreshing = state.status === 'refreshing';
  return (
    <section className="pets-activities">
      <div className="pets-activities-bar">
        {teacher ? (
          <Button variant="primary" icon="plus" disabled={!writable} onClick={() => open({ type: 'create' })}>
            发起班级活动
          </Button>
        ) : (
          <div className="pets-tabs" role="tablist" aria-label="班级活动">
            <button type="button" role="tab" aria-selected={activityTab === 'ongoing'} onClick={() => setActivityTab('ongoing')}>
              进行中班级活动
            </button>
            <button type="button" role="tab" aria-selected={activityTab === 'completed'} onClick={() => setActivityTab('completed')}>
              已完成班级活动
            </button>
          </div>
        )}
      </div>
      {shown.length === 0 ? (
        <EmptyState icon="flag" title="暂无班级活动" />
      ) : (
        <ul className="pets-activity-list">
          {shown.map((activity) => {
            const phase = activityPhase(activity, now);
            const owner = activity.owner != null && activity.owner === teacherId;
            const actions =
              teacher && isUnfinished(activity) ? (
                <div className="pets-actions">
                  {phase === 'funding' ? (
                    <Button disabled={!writable} onClick={() => open({ type: 'contribute', id: activity.id })}>
                      参与出粮
                    </Button>
                  ) : null}
                  {owner ? (
                    <Button variant="danger" disabled={!writable} onClick={() => open({ type: 'cancel', id: activity.id })}>
                      取消活动
                    </Button>
                  ) : null}
                  {owner && phase === 'pending' ? (
                    <Button variant="primary" disabled={!writable} onClick={() => open({ type: 'complete', id: activity.id })}>
                      确认达标并奖励
                    </Button>
                  ) : null}
                </div>
              ) : null;
            return <ActivityCard key={activity.id} activity={activity} now={now} actions={actions} />;
          })}
        </ul>
      )}
      {historyShown ? (
        <nav className="pets-pager" aria-label="历史活动分页">
          <Button disabled={refreshing || state.historyTrail.length === 0} onClick={() => void feature.store.page('previous')}>
            上一页历史
          </Button>
          <span>
            历史第 {state.historyTrail.length + 1} 页{teacher ? ' · 未结束活动始终显示' : ''}
          </span>
          <Button disabled={refreshing || state.activityHistory.nextCursor == null} onClick={() => void feature.store.page('next')}>
            下一页历史
          </Button>
        </nav>
      ) : null}
    </section>
  );
}

function Records({ records }: { readonly records: readonly PetRecord[] }) {
  if (records.length === 0) return <EmptyState icon="wheat" title="暂无我的粮食记录" />;
  return (
    <ul className="pets-records">
      {records.map((record) => (
        <li key={record.id}>
          <div>
            <strong>{k_record_labels[record.kind] ?? record.kind}</strong>
            {record.activityName ? <span> · {record.activityName}</span> : null}
            <p className="pets-note">
              {record.reason || '班级鼓励'} · {dateText(record.at)}
              {recordSplit(record)}
            </p>
          </div>
          <span className="pets-amount">{recordAmount(record)}</span>
        </li>
      ))}
    </ul>
  );
}
