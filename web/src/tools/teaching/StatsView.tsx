// "课时统计": the lessons of the shown week or month by class, their counts, one confirmation
// at a time or a chosen batch in one change.
import { useState } from 'react';
import { Button } from '../../ui/Button';
import { confirmLessons } from './calendar-changes';
import type { WeekLesson } from './cells';
import type { Confirmation, Timetable } from './normalise';
import type { JoinedClass } from './operations';
import { k_kind_labels, type SlotKind } from './periods';
import { periodLabel } from './CellEditor';
import { anythingArranged, batchBlock, classChoices, filterByClass, k_all_classes, lessonStatus, rangeLabel, rangeLessons, statsCounts, type StatsRange } from './statistics';

export interface StatsViewProps {
  readonly document: Timetable;
  readonly monday: string;
  readonly today: string;
  readonly classes: readonly JoinedClass[];
  readonly teacherName: string;
  readonly busy: boolean;
  readonly run: (operation: string, payload: unknown) => Promise<boolean>;
  readonly batch: boolean;
  readonly setBatch: (batch: boolean) => void;
  readonly goSchedule: () => void;
}

const k_key = (entry: { date: string; slotId: string }) => `${entry.date} ${entry.slotId}`;

export function StatsView(props: StatsViewProps) {
  const { document, today, busy, run } = props;
  const settings = document.settings;
  const [range, setRange] = useState<StatsRange>('week');
  const [classId, setClassId] = useState(k_all_classes);
  const [chosen, setChosen] = useState<readonly string[]>([]);
  const [notice, setNotice] = useState('');
  const lessons = filterByClass(rangeLessons(document, props.monday, range), classId);
  const counts = statsCounts(lessons);
  const eligible = lessons.filter((entry) => batchBlock(entry, today) == null);
  const picked = eligible.filter((entry) => chosen.includes(k_key(entry)));
  const className = (lesson: { classId: string; className: string }) => props.classes.find((c) => c.id === lesson.classId)?.name ?? lesson.className;
  const self = props.teacherName || '本人';

  const toggle = (entry: WeekLesson) => {
    const rest = settings.confirmations.filter((record) => k_key(record) !== k_key(entry));
    const lesson = entry.lesson!;
    const added: Confirmation[] =
      entry.status === 'done' ? [] : [{ date: entry.date, slotId: entry.slotId, classId: lesson.classId, className: className(lesson), subject: lesson.subject, kind: entry.kind, teacherName: self, taughtBySelf: true }];
    void run('calendar', { ...settings, confirmations: [...rest, ...added] });
  };
  const endBatch = () => {
    props.setBatch(false);
    setChosen([]);
  };
  const confirmChosen = async () => {
    const result = confirmLessons(settings, picked, today, props.teacherName, (id, stored) => className({ classId: id, className: stored }));
    if (result.added === 0) return;
    if (await run('calendar', result.settings)) {
      setNotice(`已确认 ${result.added} 节课，课时统计已更新。`);
      endBatch();
    }
  };
  const pick = (key: string) => setChosen((current) => (current.includes(key) ? current.filter((k) => k !== key) : [...current, key]));
  const all = eligible.length > 0 && picked.length === eligible.length;

  return (
    <div className="timetable-stats-view">
      <div className="teaching-toolbar">
        <div role="group" aria-label="统计范围">
          <Button variant={range === 'week' ? 'primary' : 'secondary'} onClick={() => setRange('week')}>
            本周
          </Button>
          <Button variant={range === 'month' ? 'primary' : 'secondary'} onClick={() => setRange('month')}>
            本月
          </Button>
        </div>
        <select aria-label="班级" value={classId} onChange={(event) => setClassId(event.target.value)}>
          <option value={k_all_classes}>全部班级</option>
          {classChoices(document, props.classes).map((item) => (
            <option key={item.id} value={item.id}>
              {item.name}
            </option>
          ))}
        </select>
        <span className="stats-range">{rangeLabel(props.monday, range)}</span>
        {props.batch ? (
          <>
            <span title="未开始、已确认和他人代课的课程不可选择">
              已选 {picked.length} / {eligible.length} 节
            </span>
            <Button onClick={endBatch}>取消</Button>
            <Button variant="primary" disabled={busy || picked.length === 0} onClick={() => void confirmChosen()}>
              确认已选 {picked.length} 节
            </Button>
          </>
        ) : (
          <Button disabled={busy} onClick={() => props.setBatch(true)}>
            批量确认
          </Button>
        )}
        {notice !== '' && <span role="status">{notice}</span>}
      </div>
      <dl className="stats-counts">
        {(
          [
            ['计划正课', counts.plannedRegular],
            ['已上正课', counts.doneRegular],
            ['早读', counts.early],
            ['晚自习', counts.evening],
          ] as const
        ).map(([name, value]) => (
          <div key={name}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <table className="timetable-stats">
        <thead>
          <tr>
            {props.batch && (
              <th>
                <input type="checkbox" aria-label="全选待确认课程" checked={all} disabled={eligible.length === 0} onChange={() => setChosen(all ? [] : eligible.map(k_key))} />
              </th>
            )}
            {['日期', '时段', '班级', '学科', '授课教师', '类型', '状态', '操作'].map((name) => (
              <th key={name}>{name}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {lessons.length === 0 ? (
            <tr>
              <td colSpan={props.batch ? 9 : 8}>
                {anythingArranged(document) ? (
                  '当前筛选下暂无课程'
                ) : (
                  <>
                    还没有安排课程 <Button onClick={props.goSchedule}>去排课</Button>
                  </>
                )}
              </td>
            </tr>
          ) : (
            lessons.map((entry) => {
              const key = k_key(entry);
              const block = batchBlock(entry, today);
              const status = lessonStatus(entry, today);
              return (
                <tr key={key}>
                  {props.batch && (
                    <td>
                      <input type="checkbox" aria-label={`选择 ${key}`} title={block ?? undefined} disabled={block != null} checked={block == null && chosen.includes(key)} onChange={() => pick(key)} />
                    </td>
                  )}
                  <td>{entry.date}</td>
                  <td>{periodLabel(document, entry.slotId)}</td>
                  <td>{entry.lesson != null ? className(entry.lesson) : ''}</td>
                  <td>{entry.lesson?.subject}</td>
                  <td>{entry.teacherName ?? self}</td>
                  <td>
                    {k_kind_labels[entry.kind as SlotKind] ?? entry.kind}
                    {entry.oneOff ? ' · 仅本次' : ''}
                  </td>
                  <td>{status}</td>
                  <td>
                    {status === '未开始' || status === '他人代课' ? (
                      '—'
                    ) : (
                      <Button disabled={busy} onClick={() => toggle(entry)}>
                        {entry.status === 'done' ? '撤销确认' : '确认已上'}
                      </Button>
                    )}
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
