// The dialogs of the class pets page. Each change goes through the store's mutate with the
// dialog's operation runner; a failure stays in the dialog with its key kept for the retry.
import { useState, type ReactNode } from 'react';
import { beijingInputValue, parseBeijing } from '../../lib/beijing-time';
import { PetSprite, type PetActionRequest } from '../../pet/PetSprite';
import { isDead, isEgg, petStage, speciesName, stageLabel, type GrowthStage } from '../../pet/rules/catalog';
import { beijingDate } from '../../lib/beijing-time';
import { timeOf } from '../../pet/rules/class';
import type { PetActivity, PetStudent } from '../../pets/records';
import type { PetFeature } from '../../pets/usePetsFeature';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { PetPicker, PlayButtons, ProgressLine, useOperation } from './parts';
import {
  availableFood,
  feedablePets,
  feedCheck,
  isAdopted,
  k_feed_max,
  k_name_max,
  k_reason_max,
  k_revive_cost,
  k_rule_max,
  lifeDetail,
  lifeLabel,
  participants,
} from './wall';

export type DialogState =
  | { readonly type: 'feed'; readonly ids: readonly string[]; readonly batch: boolean }
  | { readonly type: 'revive' | 'leave' | 'adopt' | 'detail'; readonly id: string; readonly newStart?: boolean }
  | { readonly type: 'contribute' | 'complete' | 'cancel'; readonly id: string }
  | { readonly type: 'calendar' | 'create' | 'catalog' | 'settings' | 'rules' };

export interface DialogContext {
  readonly feature: PetFeature;
  readonly writable: boolean;
  readonly now: number;
  readonly teacherId: string;
  readonly open: (dialog: DialogState | null) => void;
}

const k_reasons = ['认真学习', '积极发言', '乐于助人', '遵守约定'];
const k_weekdays = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];

function Failure({ text }: { readonly text: string }) {
  return text !== '' ? (
    <p className="pets-error" role="alert">
      {text}
    </p>
  ) : null;
}

function Gone({ title, onClose }: { readonly title: string; readonly onClose: () => void }) {
  return (
    <Dialog title={title} onClose={onClose}>
      <p>请关闭后重新查看。</p>
    </Dialog>
  );
}

function intIn(text: string, min: number, max: number): number {
  const value = Number(text);
  return Number.isInteger(value) && value >= min && value <= max ? value : Number.NaN;
}

export function FeedDialog({ context, ids, batch }: { readonly context: DialogContext; readonly ids: readonly string[]; readonly batch: boolean }) {
  const { feature, writable, open } = context;
  const state = feature.state;
  const close = () => open(null);
  const chosen = new Set(ids);
  const pets = batch ? feedablePets(state.students, chosen) : state.students.filter((student) => chosen.has(student.id));
  const [amountText, setAmountText] = useState('1');
  const [reason, setReason] = useState('认真学习');
  const operation = useOperation(feature, close);
  const first = pets[0];
  if (first == null) return <Gone title="投喂" onClose={close} />;
  const amount = intIn(amountText, 1, k_feed_max);
  const check = feedCheck(pets, amount, reason, state.wallet, writable);
  const single = !batch && pets.length === 1;
  const dead = single && isDead(first);
  const submit = () => void operation.run('feed', { studentIds: pets.map((pet) => pet.id), amount, reason: reason.trim() });
  return (
    <Dialog
      title="投喂"
      subtitle={pets.map((pet) => pet.name).join('、')}
      onClose={operation.running ? undefined : close}
      footer={
        <>
          {single ? (
            <Button onClick={() => open({ type: 'leave', id: first.id })} disabled={!isAdopted(first)}>
              请假暂停
            </Button>
          ) : null}
          {dead ? (
            <Button variant="primary" onClick={() => open({ type: 'revive', id: first.id })}>
              复活并投喂
            </Button>
          ) : (
            <Button variant="primary" loading={operation.running} disabled={!check.allowed} onClick={submit}>
              投喂 {check.total} 份
            </Button>
          )}
        </>
      }
    >
      <div className="pets-dialog-pet">
        <PetSprite pet={first} classEvent={state.event} />
        <ProgressLine student={first} />
        {single && lifeDetail(first, '') !== '' ? <p>{lifeDetail(first, beijingDate(timeOf(first.deadlineAt)))}</p> : null}
      </div>
      <div className="pets-form">
        <label className="field-label" htmlFor="pets-feed-amount">
          每人投喂份数
        </label>
        <input className="kit-control" id="pets-feed-amount" type="number" min={1} max={k_feed_max} value={amountText} onChange={(event) => setAmountText(event.target.value)} />
        <label className="field-label" htmlFor="pets-feed-reason">
          投喂理由
        </label>
        <input className="kit-control" id="pets-feed-reason" value={reason} maxLength={k_reason_max} onChange={(event) => setReason(event.target.value)} />
      </div>
      <div className="pets-chips">
        {k_reasons.map((text) => (
          <button key={text} type="button" aria-pressed={reason === text} onClick={() => setReason(text)}>
            {text}
          </button>
        ))}
      </div>
      <p className="pets-note">
        可用 {check.available} 份 · 本次共需 {check.total} 份
      </p>
      <Failure text={operation.error} />
    </Dialog>
  );
}

export function ReviveDialog({ context, id }: { readonly context: DialogContext; readonly id: string }) {
  const { feature, writable, open } = context;
  const close = () => open(null);
  const operation = useOperation(feature, close);
  const pet = feature.state.students.find((student) => student.id === id);
  if (pet == null) return <Gone title="复活" onClose={close} />;
  const allowed = writable && availableFood(feature.state.wallet) >= k_revive_cost && isDead(pet);
  return (
    <Dialog
      title="确认复活并投喂"
      subtitle={pet.name}
      onClose={operation.running ? undefined : close}
      footer={
        <Button
          variant="primary"
          loading={operation.running}
          disabled={!allowed}
          onClick={() => void operation.run('revive', { studentId: pet.id, revision: pet.revision, confirmed: true })}
        >
          确认复活并投喂
        </Button>
      }
    >
      <p>使用 {k_revive_cost} 份粮食，恢复 1 点饱食度，保留等级与形态。</p>
      <Failure text={operation.error} />
    </Dialog>
  );
}

interface Range {
  readonly startDate: string;
  readonly endDate: string;
}

function RangeList({ ranges, today, onChange, label }: { readonly ranges: readonly Range[]; readonly today: string; readonly onChange: (next: Range[]) => void; readonly label: string }) {
  return (
    <fieldset className="pets-ranges">
      <legend>{label}</legend>
      {ranges.map((range, index) => (
        <div key={index} className="pets-range">
          <input className="kit-control" type="date" aria-label="开始日期" value={range.startDate} onChange={(event) => onChange(ranges.map((item, i) => (i === index ? { ...item, startDate: event.target.value } : item)))} />
          <span>至</span>
          <input className="kit-control" type="date" aria-label="结束日期" value={range.endDate} onChange={(event) => onChange(ranges.map((item, i) => (i === index ? { ...item, endDate: event.target.value } : item)))} />
          <Button variant="ghost" onClick={() => onChange(ranges.filter((_, i) => i !== index))}>
            删除
          </Button>
        </div>
      ))}
      <Button variant="ghost" icon="plus" onClick={() => onChange([...ranges, { startDate: today, endDate: today }])}>
        添加日期
      </Button>
    </fieldset>
  );
}

export function CalendarDialog({ context }: { readonly context: DialogContext }) {
  const { feature, writable, open, now } = context;
  const close = () => open(null);
  const calendar = feature.state.calendar;
  const today = beijingDate(now);
  const [weekdays, setWeekdays] = useState<number[]>(() => [...(calendar?.weekdays ?? [1, 2, 3, 4, 5])]);
  const [holidays, setHolidays] = useState<Range[]>(() => [...(calendar?.holidays ?? [])]);
  const [schoolDates, setSchoolDates] = useState<string[]>(() => [...(calendar?.schoolDates ?? [])]);
  const operation = useOperation(feature, close);
  const toggle = (day: number) => setWeekdays((current) => (current.includes(day) ? current.filter((item) => item !== day) : [...current, day].sort()));
  const changes = feature.state.careChanges.slice(0, 4);
  return (
    <Dialog
      title="班级照料日历"
      wide
      onClose={operation.running ? undefined : close}
      footer={
        <Button
          variant="primary"
          loading={operation.running}
          disabled={!writable || weekdays.length === 0}
          onClick={() => void operation.run('calendar', { revision: calendar?.revision ?? 0, calendar: { weekdays, holidays, schoolDates } })}
        >
          保存设置
        </Button>
      }
    >
      <fieldset className="pets-weekdays">
        <legend>上课日</legend>
        {k_weekdays.map((label, index) => (
          <label key={label} className="pets-check">
            <input type="checkbox" checked={weekdays.includes(index + 1)} onChange={() => toggle(index + 1)} />
            {label}
          </label>
        ))}
      </fieldset>
      <RangeList label="节假日 / 班级停课" ranges={holidays} today={today} onChange={setHolidays} />
      <fieldset className="pets-ranges">
        <legend>额外上课日（补课）</legend>
        {schoolDates.map((date, index) => (
          <div key={index} className="pets-range">
            <input className="kit-control" type="date" aria-label="上课日期" value={date} onChange={(event) => setSchoolDates(schoolDates.map((item, i) => (i === index ? event.target.value : item)))} />
            <Button variant="ghost" onClick={() => setSchoolDates(schoolDates.filter((_, i) => i !== index))}>
              删除
            </Button>
          </div>
        ))}
        <Button variant="ghost" icon="plus" onClick={() => setSchoolDates([...schoolDates, today])}>
          添加日期
        </Button>
      </fieldset>
      {changes.length > 0 ? (
        <ul className="pets-changes">
          {changes.map((change, index) => (
            <li key={index}>
              {change.teacher} · {change.kind === 'calendar' ? '照料日历' : '请假'} · {beijingDate(timeOf(change.at))}
            </li>
          ))}
        </ul>
      ) : null}
      <Failure text={operation.error} />
    </Dialog>
  );
}

export function LeaveDialog({ context, id }: { readonly context: DialogContext; readonly id: string }) {
  const { feature, writable, open, now } = context;
  const close = () => open(null);
  const pet = feature.state.students.find((student) => student.id === id);
  const [leaves, setLeaves] = useState<Range[]>(() => [...(pet?.leaves ?? [])]);
  const operation = useOperation(feature, close);
  if (pet == null) return <Gone title="请假暂停" onClose={close} />;
  return (
    <Dialog
      title="请假暂停"
      subtitle={pet.name}
      onClose={operation.running ? undefined : close}
      footer={
        <Button variant="primary" loading={operation.running} disabled={!writable} onClick={() => void operation.run('leave', { studentId: pet.id, revision: pet.revision, leaves })}>
          保存请假
        </Button>
      }
    >
      <RangeList label="请假日期" ranges={leaves} today={beijingDate(now)} onChange={setLeaves} />
      <Failure text={operation.error} />
    </Dialog>
  );
}

export function AdoptDialog({ context, id, newStart }: { readonly context: DialogContext; readonly id: string; readonly newStart: boolean }) {
  const { feature, writable, open } = context;
  const close = () => open(null);
  const operation = useOperation(feature, close);
  const pet = feature.state.students.find((student) => student.id === id);
  if (pet == null) return <Gone title="领养宠物" onClose={close} />;
  const locked = !writable || (newStart ? !isDead(pet) : isAdopted(pet) && !isEgg(pet));
  return (
    <Dialog title={newStart ? '重新领养宠物' : '领养宠物'} subtitle={pet.name} wide onClose={operation.running ? undefined : close}>
      <PetPicker
        initialStage="egg"
        form={{
          newStart,
          adopted: isAdopted(pet),
          locked,
          running: operation.running,
          error: operation.error,
          initialSpecies: newStart ? '' : (pet.species ?? ''),
          initialNickname: newStart ? '' : (pet.nickname ?? ''),
          onSubmit: (species, nickname, confirmed) => {
            const body = { studentId: pet.id, species, nickname, revision: pet.revision };
            void operation.run('adopt', newStart ? { ...body, restart: true, confirmed } : body);
          },
        }}
      />
    </Dialog>
  );
}

export function CatalogDialog({ context }: { readonly context: DialogContext }) {
  return (
    <Dialog title="宠物图鉴" wide onClose={() => context.open(null)}>
      <PetPicker form={null} initialStage="baby" />
    </Dialog>
  );
}

export function DetailDialog({ context, id }: { readonly context: DialogContext; readonly id: string }) {
  const { feature, open } = context;
  const close = () => open(null);
  const [request, setRequest] = useState<PetActionRequest | null>(null);
  const pet = feature.state.students.find((student) => student.id === id);
  if (pet == null) return <Gone title="宠物详情" onClose={close} />;
  const stage = petStage(pet);
  const egg = stage === 'egg';
  const dead = isDead(pet);
  return (
    <Dialog
      title={pet.nickname || pet.name}
      subtitle={pet.name}
      onClose={close}
      footer={
        dead ? (
          <Button variant="primary" onClick={() => open({ type: 'adopt', id: pet.id, newStart: true })}>
            重新领养宠物
          </Button>
        ) : egg ? (
          <Button variant="primary" onClick={() => open({ type: 'adopt', id: pet.id })}>
            更换宠物与名字
          </Button>
        ) : null
      }
    >
      <div className="pets-dialog-pet">
        <PetSprite pet={pet} classEvent={feature.state.event} interactive actionRequest={request} className="pets-detail-sprite" />
        <PlayButtons species={pet.species ?? ''} stage={stage} rewards={false} onPlay={setRequest} />
        <ProgressLine student={pet} />
        <p>{lifeLabel(pet)}</p>
        <p>{egg ? `孵化进度 ${Math.floor(Math.max(0, pet.xp ?? 0))} / 10 · 孵化前可更换` : `${speciesName(pet.species)} · ${stageLabel(stage as GrowthStage)}`}</p>
        {lifeDetail(pet, '') !== '' ? <p>{lifeDetail(pet, beijingDate(timeOf(pet.deadlineAt)))}</p> : null}
      </div>
    </Dialog>
  );
}

export function CreateActivityDialog({ context }: { readonly context: DialogContext }) {
  const { feature, writable, open, now } = context;
  const close = () => open(null);
  const [name, setName] = useState('');
  const [rule, setRule] = useState('');
  const [group, setGroup] = useState('');
  const [eachText, setEachText] = useState('1');
  const [start, setStart] = useState(() => beijingInputValue(now + 3_600_000));
  const [end, setEnd] = useState(() => beijingInputValue(now + 7_200_000));
  const operation = useOperation(feature, close);
  const chosen = participants(feature.state.students, group);
  const each = intIn(eachText, 1, k_feed_max);
  const total = Number.isNaN(each) ? 0 : each * chosen.students.length;
  const startAt = parseBeijing(start);
  const endAt = parseBeijing(end);
  const ready =
    writable && chosen.students.length > 0 && name.trim() !== '' && rule.trim() !== '' && !Number.isNaN(each) && startAt != null && endAt != null && endAt > startAt;
  const submit = () =>
    void operation.run('activities', {
      name: name.trim(),
      rule: rule.trim(),
      group: chosen.group,
      each,
      startAt: new Date(startAt!).toISOString(),
      endAt: new Date(endAt!).toISOString(),
    });
  return (
    <Dialog
      title="发起班级活动"
      wide
      onClose={operation.running ? undefined : close}
      footer={
        <Button variant="primary" loading={operation.running} disabled={!ready} onClick={submit}>
          创建活动
        </Button>
      }
    >
      <div className="pets-form">
        <label className="field-label" htmlFor="pets-activity-name">
          活动名称 *
        </label>
        <input className="kit-control" id="pets-activity-name" value={name} maxLength={k_name_max} onChange={(event) => setName(event.target.value)} />
        <label className="field-label" htmlFor="pets-activity-rule">
          达标规则 *
        </label>
        <textarea className="kit-control" id="pets-activity-rule" value={rule} maxLength={k_rule_max} onChange={(event) => setRule(event.target.value)} />
        <label className="field-label" htmlFor="pets-activity-group">
          小组编号
        </label>
        <input className="kit-control" id="pets-activity-group" value={group} placeholder="留空表示全班" onChange={(event) => setGroup(event.target.value)} />
        {chosen.error !== '' ? <p role="alert">{chosen.error}</p> : null}
        <label className="field-label" htmlFor="pets-activity-each">
          每人奖励份数
        </label>
        <input className="kit-control" id="pets-activity-each" type="number" min={1} max={k_feed_max} value={eachText} onChange={(event) => setEachText(event.target.value)} />
        <label className="field-label" htmlFor="pets-activity-start">
          开始时间（北京时间）
        </label>
        <input className="kit-control" id="pets-activity-start" type="datetime-local" value={start} onChange={(event) => setStart(event.target.value)} />
        <label className="field-label" htmlFor="pets-activity-end">
          结束时间（北京时间）
        </label>
        <input className="kit-control" id="pets-activity-end" type="datetime-local" value={end} onChange={(event) => setEnd(event.target.value)} />
      </div>
      <p className="pets-note">
        参与 {chosen.students.length} 人，共需 {total} 份。创建时固定参与名单；开始前须筹齐，其他本班教师可参与出粮。结束后由发起教师确认达标。
      </p>
      <Failure text={operation.error} />
    </Dialog>
  );
}

function ActivityDialog({
  context,
  id,
  title,
  children,
  action,
  label,
  allowed,
  body,
  danger = false,
}: {
  readonly context: DialogContext;
  readonly id: string;
  readonly title: string;
  readonly children: (activity: PetActivity) => ReactNode;
  readonly action: string;
  readonly label: string;
  readonly allowed: (activity: PetActivity) => boolean;
  readonly body: (activity: PetActivity) => unknown;
  readonly danger?: boolean;
}) {
  const { feature, writable, open } = context;
  const close = () => open(null);
  const operation = useOperation(feature, close);
  const activity = feature.state.activities.find((item) => item.id === id);
  if (activity == null) return <Gone title="活动已更新" onClose={close} />;
  return (
    <Dialog
      title={title}
      subtitle={activity.name}
      onClose={operation.running ? undefined : close}
      footer={
        <Button
          variant={danger ? 'danger' : 'primary'}
          loading={operation.running}
          disabled={!writable || !allowed(activity)}
          onClick={() => void operation.run(`activities/${activity.id}/${action}`, body(activity))}
        >
          {label}
        </Button>
      }
    >
      {children(activity)}
      <Failure text={operation.error} />
    </Dialog>
  );
}

export function ContributeDialog({ context, id }: { readonly context: DialogContext; readonly id: string }) {
  const [amountText, setAmountText] = useState('1');
  const available = availableFood(context.feature.state.wallet);
  return (
    <ActivityDialog
      context={context}
      id={id}
      title="参与出粮"
      action="contribute"
      label="参与出粮"
      allowed={(activity) => {
        const missing = Math.max(0, activity.required - activity.funded);
        return !Number.isNaN(intIn(amountText, 1, missing)) && intIn(amountText, 1, missing) <= available;
      }}
      body={(activity) => ({ revision: activity.revision, amount: Number(amountText) })}
    >
      {(activity) => {
        const missing = Math.max(0, activity.required - activity.funded);
        return (
          <>
            <p>
              还需 {missing} 份 · 您可用 {available} 份
            </p>
            <label className="field-label" htmlFor="pets-contribute-amount">
              出粮份数
            </label>
            <input className="kit-control" id="pets-contribute-amount" type="number" min={1} max={missing} value={amountText} onChange={(event) => setAmountText(event.target.value)} />
          </>
        );
      }}
    </ActivityDialog>
  );
}

export function CompleteDialog({ context, id }: { readonly context: DialogContext; readonly id: string }) {
  return (
    <ActivityDialog
      context={context}
      id={id}
      title="确认达标并奖励"
      action="complete"
      label="确认达标并奖励"
      allowed={(activity) => (activity.needsCareCount ?? 0) === 0}
      body={(activity) => ({ revision: activity.revision })}
    >
      {(activity) => (
        <p>
          确认全体参与者已达标后，每人获得 {activity.each} 份粮食，共发放 {activity.required} 份。
          {(activity.needsCareCount ?? 0) > 0 ? ` ${activity.needsCareCount} 只宠物需先复活或重新领养，活动粮食继续预留。` : ''}
        </p>
      )}
    </ActivityDialog>
  );
}

export function CancelDialog({ context, id }: { readonly context: DialogContext; readonly id: string }) {
  return (
    <ActivityDialog context={context} id={id} title="取消活动" action="cancel" label="取消活动" danger allowed={() => true} body={(activity) => ({ revision: activity.revision })}>
      {() => <p>取消后退回各教师出资中的长期粮食；免费粮食不返还。</p>}
    </ActivityDialog>
  );
}

export function SettingsDialog({ context }: { readonly context: DialogContext }) {
  const { desktop } = context.feature;
  const options = desktop.options;
  return (
    <Dialog title="桌面荣誉宠物" onClose={() => context.open(null)}>
      <div className="pets-form">
        <label className="field-label" htmlFor="pets-metric">
          排名方式
        </label>
        <select className="kit-control" id="pets-metric" value={options.metric} onChange={(event) => desktop.update({ metric: event.target.value as 'total' | 'weekly' })}>
          <option value="total">等级与饱食度</option>
          <option value="weekly">本周获粮（当前宠物）</option>
        </select>
        <label className="field-label" htmlFor="pets-size">
          大小
        </label>
        <select className="kit-control" id="pets-size" value={options.size} onChange={(event) => desktop.update({ size: event.target.value as 'small' | 'medium' | 'large' })}>
          <option value="small">小</option>
          <option value="medium">中</option>
          <option value="large">大</option>
        </select>
        <label className="pets-check">
          <input type="checkbox" checked={options.showNames} onChange={(event) => desktop.update({ showNames: event.target.checked })} />
          桌面显示学生姓名
        </label>
        <label className="pets-check">
          <input type="checkbox" checked={options.hideFullscreen} onChange={(event) => desktop.update({ hideFullscreen: event.target.checked })} />
          课件全屏时自动隐藏
        </label>
        <label className="pets-check">
          <input type="checkbox" checked={options.paused} onChange={(event) => desktop.update({ paused: event.target.checked })} />
          暂停桌面动作
        </label>
      </div>
      <p className="pets-note">桌面显示本班排名第一的宠物；它死亡或无人领先时显示班级宠物蛋。</p>
      {desktop.error !== '' ? (
        <p className="pets-error" role="alert">
          {desktop.error}
        </p>
      ) : null}
      <div className="pets-actions">
        <Button onClick={() => desktop.update({ enabled: false })}>隐藏宠物</Button>
        <Button variant="primary" onClick={() => desktop.show()}>
          显示当前班级宠物
        </Button>
      </div>
    </Dialog>
  );
}

export function FoodRulesDialog({ context }: { readonly context: DialogContext }) {
  return (
    <Dialog title="粮食规则" onClose={() => context.open(null)}>
      <p>1 份粮食增加 1 点饱食度，吃满升级。蛋需要 10 点孵化，后续每级容量加 5。孵化后每累计 5 个上课日减少 1 点，不会降低等级。</p>
      <p>升级后恰好为 0，先保护 5 个上课日；之后仍为 0 则进入 3 个上课日救助倒计时，到期死亡。蛋不消耗、不死亡。照料日历和请假期间均暂停计时。</p>
      <p>复活消耗 10 份现有粮食，仅恢复 1 点饱食度。也可在教室端重新领养为 1 级宠物蛋，原成长清零，历史粮食记录保留。</p>
    </Dialog>
  );
}

export function PetDialog({ context, dialog }: { readonly context: DialogContext; readonly dialog: DialogState }) {
  switch (dialog.type) {
    case 'feed':
      return <FeedDialog context={context} ids={dialog.ids} batch={dialog.batch} />;
    case 'revive':
      return <ReviveDialog context={context} id={dialog.id} />;
    case 'leave':
      return <LeaveDialog context={context} id={dialog.id} />;
    case 'adopt':
      return <AdoptDialog context={context} id={dialog.id} newStart={dialog.newStart === true} />;
    case 'detail':
      return <DetailDialog context={context} id={dialog.id} />;
    case 'contribute':
      return <ContributeDialog context={context} id={dialog.id} />;
    case 'complete':
      return <CompleteDialog context={context} id={dialog.id} />;
    case 'cancel':
      return <CancelDialog context={context} id={dialog.id} />;
    case 'calendar':
      return <CalendarDialog context={context} />;
    case 'create':
      return <CreateActivityDialog context={context} />;
    case 'catalog':
      return <CatalogDialog context={context} />;
    case 'settings':
      return <SettingsDialog context={context} />;
    case 'rules':
      return <FoodRulesDialog context={context} />;
  }
}

