// The timetable: the week grid with batch filling, and the week's lessons with confirmations.
import { useState } from 'react';
import { Button } from '../../ui/Button';
import type { PersonalDocument } from '../framework/operations';
import { confirmable, confirmLessons, weekChoice, type WeekChoice } from './calendar-changes';
import { cellAt, weekCounts, weekLessons, type CellLesson } from './cells';
import { addDays, beijingToday, mondayOf } from './dates';
import { normaliseTimetable, type Confirmation, type TimetableSettings } from './normalise';
import { k_msg_reduce_blocked, reductionBlocked } from './operations';
import { k_kind_labels, periodOf, visiblePeriods, type SlotKind } from './periods';
import { awaitsBackToSchool, weekAdjusted, weekPattern } from './weeks';

export interface TeachingPageHost {
  readonly data: PersonalDocument;
  readonly classes: readonly { id: string; name: string }[];
  readonly teacherName?: string;
  readonly defaultSubject?: string;
  readonly change: (revision: number, operation: string, payload?: unknown) => Promise<unknown>;
  readonly setEditing: (editing: boolean) => void;
}

const k_weekdays = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const k_pattern_labels: Record<string, string> = { all: '每周', odd: '单周', even: '双周' };
export const k_msg_change_failed = '操作未完成，请重试。';

function monthDay(date: string): string {
  return `${Number(date.slice(5, 7))}/${Number(date.slice(8, 10))}`;
}

// Runs one change at a time; a second is ignored while one runs.
// `dialogOpen` tells whether the page still edits once the change is over.
export function useOneChange(host: TeachingPageHost, dialogOpen: () => boolean = () => false) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (operation: string, payload: unknown): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    host.setEditing(true);
    setError('');
    try {
      await host.change(host.data.revision, operation, payload);
      return true;
    } catch (failure) {
      setError(failure instanceof Error && failure.message !== '' ? failure.message : k_msg_change_failed);
      return false;
    } finally {
      setBusy(false);
      host.setEditing(dialogOpen());
    }
  };
  return { busy, error, setError, run };
}

export function TimetablePage({ host }: { readonly host: TeachingPageHost }) {
  const now = Date.now();
  const today = beijingToday(now);
  const document = normaliseTimetable(host.data, now);
  const settings = document.settings;
  const [monday, setMonday] = useState(() => mondayOf(today));
  const [tab, setTab] = useState<'schedule' | 'stats'>('schedule');
  const [batch, setBatch] = useState(false);
  const [selected, setSelected] = useState<readonly string[]>([]);
  const [classId, setClassId] = useState('');
  const [subject, setSubject] = useState(host.defaultSubject ?? '');
  const [location, setLocation] = useState('');
  const [pattern, setPattern] = useState('all');
  const [patternOpen, setPatternOpen] = useState(false);
  const [notice, setNotice] = useState('');
  const [periodsDraft, setPeriodsDraft] = useState<TimetableSettings | null>(null);
  const [periodsError, setPeriodsError] = useState('');
  const { busy, error, run } = useOneChange(host, () => patternOpen || periodsDraft != null);

  const days = settings.showWeekend || settings.makeups.some((m) => m.targetDate >= addDays(monday, 5) && m.targetDate <= addDays(monday, 6)) ? 7 : 5;
  const periods = visiblePeriods(settings, false);
  const lessons = weekLessons(document, monday);
  const counts = weekCounts(lessons);
  const parity = weekPattern(settings, monday) === 'odd' ? '单周' : '双周';
  const mark = awaitsBackToSchool(settings, monday) ? '返校待确认' : weekAdjusted(settings, monday) ? '已调整' : '自动';
  const noClasses = host.classes.length === 0;
  const className = (lesson: CellLesson | Confirmation) => host.classes.find((c) => c.id === lesson.classId)?.name ?? lesson.className;

  const goWeek = (next: string) => {
    setMonday(next);
    setSelected([]);
  };
  const toggleCell = (key: string) => setSelected((current) => (current.includes(key) ? current.filter((k) => k !== key) : [...current, key]));
  const fill = async () => {
    const cells = selected.map((key) => {
      const [day, slotId] = key.split(' ');
      return { day: Number(day), slotId };
    });
    if (await run('batch-save', { cells, classId, subject, location, weekPattern: pattern })) setSelected([]);
  };
  const toggleConfirmation = (date: string, slotId: string, lesson: CellLesson | Confirmation | null, kind: string, done: boolean) => {
    const rest = settings.confirmations.filter((record) => !(record.date === date && record.slotId === slotId));
    const added =
      done || lesson == null
        ? []
        : [{ date, slotId, classId: lesson.classId, className: className(lesson), subject: lesson.subject, kind, teacherName: host.teacherName || '本人', taughtBySelf: true }];
    void run('calendar', { ...settings, confirmations: [...rest, ...added] });
  };

  const choose = async (choice: WeekChoice) => {
    if (await run('calendar', weekChoice(settings, monday, choice))) {
      setPatternOpen(false);
      host.setEditing(false);
    }
  };
  const eligible = lessons.filter((entry) => confirmable(entry, today)).length;
  const confirmAll = async () => {
    const result = confirmLessons(settings, lessons, today, host.teacherName ?? '', (id, stored) => host.classes.find((c) => c.id === id)?.name ?? stored);
    if (result.added > 0 && (await run('calendar', result.settings))) setNotice(`已确认 ${result.added} 节课，课时统计已更新。`);
  };
  const openPeriods = (draft: TimetableSettings | null) => {
    setPeriodsDraft(draft);
    setPeriodsError('');
    host.setEditing(draft != null);
  };
  const savePeriods = async () => {
    if (periodsDraft == null) return;
    if (reductionBlocked(document, periodsDraft)) {
      setPeriodsError(k_msg_reduce_blocked);
      return;
    }
    if (await run('calendar', periodsDraft)) openPeriods(null);
  };
  const count = (section: 'am' | 'pm' | 'night', label: string, max: number) => (
    <label key={section}>
      {label}
      <input
        type="number"
        min={0}
        max={max}
        value={periodsDraft!.slotCounts[section]}
        onChange={(event) => setPeriodsDraft({ ...periodsDraft!, slotCounts: { ...periodsDraft!.slotCounts, [section]: Number(event.target.value) } })}
      />
      节
    </label>
  );
  const patternChoices: [WeekChoice, string][] = [
    ['week-odd', '本周用单周课表'],
    ['week-even', '本周用双周课表'],
    ['cycle-odd', '从本周起按单周交替'],
    ['cycle-even', '从本周起按双周交替'],
    ['auto', '恢复自动安排'],
    ...(awaitsBackToSchool(settings, monday) ? ([['confirm-return', '确认返校周次']] as [WeekChoice, string][]) : []),
  ];

  return (
    <div className="timetable" data-busy={busy}>
      <div className="teaching-toolbar">
        <div role="tablist">
          <Button variant={tab === 'schedule' ? 'primary' : 'secondary'} onClick={() => setTab('schedule')}>
            周课表
          </Button>
          <Button
            variant={tab === 'stats' ? 'primary' : 'secondary'}
            onClick={() => {
              setTab('stats');
              setBatch(false);
            }}
          >
            课时统计
          </Button>
        </div>
        {tab === 'schedule' && <Button onClick={() => openPeriods(settings)}>时段设置</Button>}
        {tab === 'schedule' && (
          <Button
            onClick={() => {
              setBatch(!batch);
              setSelected([]);
            }}
          >
            {batch ? '退出批量' : '批量排课'}
          </Button>
        )}
      </div>
      {error !== '' && (
        <p className="teaching-error" role="alert">
          {error}
        </p>
      )}
      <div className="week-line">
        <Button onClick={() => goWeek(addDays(monday, -7))}>上一周</Button>
        <span className="week-range">
          {monthDay(monday)}—{monthDay(addDays(monday, 6))}
        </span>
        <Button onClick={() => goWeek(addDays(monday, 7))}>下一周</Button>
        <Button onClick={() => goWeek(mondayOf(today))}>本周</Button>
        <Button
          className="week-pattern"
          onClick={() => {
            setPatternOpen(true);
            host.setEditing(true);
          }}
        >
          {parity}课表 · {mark}
        </Button>
      </div>
      {periodsDraft != null && (
        <div role="dialog" aria-label="时段设置" className="notes-editor">
          <h3>时段设置</h3>
          {count('am', '上午正课', 8)}
          {count('pm', '下午正课', 8)}
          {count('night', '晚自习', 4)}
          <label>
            <input type="checkbox" checked={periodsDraft.showMorning} onChange={(event) => setPeriodsDraft({ ...periodsDraft, showMorning: event.target.checked })} />
            启用早读时段
          </label>
          <label>
            <input type="checkbox" checked={periodsDraft.showWeekend} onChange={(event) => setPeriodsDraft({ ...periodsDraft, showWeekend: event.target.checked })} />
            显示周末
          </label>
          {periodsError !== '' && <p role="alert">{periodsError}</p>}
          <Button onClick={() => openPeriods(null)}>取消</Button>
          <Button variant="primary" disabled={busy} onClick={() => void savePeriods()}>
            完成
          </Button>
        </div>
      )}
      {patternOpen && (
        <div role="dialog" aria-label="调整单双周" className="notes-editor">
          <h3>调整单双周</h3>
          <p>
            {monday} 起这一周当前为{parity}课表。
          </p>
          {patternChoices.map(([choice, label]) => (
            <Button key={choice} disabled={busy} onClick={() => void choose(choice)}>
              {label}
            </Button>
          ))}
          <Button
            onClick={() => {
              setPatternOpen(false);
              host.setEditing(false);
            }}
          >
            关闭
          </Button>
        </div>
      )}
      {tab === 'schedule' ? (
        noClasses && document.items.length === 0 ? (
          <p className="teaching-empty">先加入任教班级，再填写课表。</p>
        ) : (
          <>
            <p className="week-counts">
              本周计划 {counts.plannedRegular} 节正课 · 已上 {counts.doneRegular} 节 · 早读安排 {counts.plannedEarly} 次 · 晚自习安排 {counts.plannedEvening} 次
            </p>
            <table className="timetable-grid">
              <caption>我的课表 · 所有任教班级</caption>
              <thead>
                <tr>
                  <th>时段</th>
                  {k_weekdays.slice(0, days).map((name, index) => {
                    const date = addDays(monday, index);
                    return (
                      <th key={name} data-today={date === today}>
                        {name} {monthDay(date)}
                      </th>
                    );
                  })}
                </tr>
              </thead>
              <tbody>
                {periods.map((period) => (
                  <tr key={period.id} data-kind={period.kind}>
                    <th>
                      {period.label} {period.startTime}–{period.endTime}
                    </th>
                    {k_weekdays.slice(0, days).map((_, index) => {
                      const date = addDays(monday, index);
                      const cell = cellAt(document, date, period.id);
                      const key = `${index + 1} ${period.id}`;
                      if (cell.cancelled) {
                        return (
                          <td key={key} className="cell-cancelled" title={`${date} ${period.label}已停课`}>
                            —
                          </td>
                        );
                      }
                      const lesson = cell.lesson;
                      const teacher = lesson != null && 'teacherName' in lesson && !lesson.taughtBySelf ? lesson.teacherName : null;
                      const badge = cell.makeup ? '补课' : cell.oneOff ? (teacher != null ? `${teacher}代课 · 仅本次` : '仅本次') : lesson != null && 'weekPattern' in lesson ? k_pattern_labels[lesson.weekPattern] : '';
                      const empty = cell.makeup ? '待填写' : selected.includes(key) ? '✓' : cell.oneOff ? '本次无课' : '+';
                      return (
                        <td key={key}>
                          <button
                            type="button"
                            className="timetable-cell"
                            aria-pressed={selected.includes(key)}
                            disabled={noClasses || !batch}
                            onClick={() => toggleCell(key)}
                          >
                            {lesson != null ? (
                              <>
                                <span className="cell-class">{className(lesson)}</span> <span className="cell-subject">{lesson.subject}</span> <span className="cell-badge">{badge}</span>
                              </>
                            ) : (
                              empty
                            )}
                          </button>
                        </td>
                      );
                    })}
                  </tr>
                ))}
              </tbody>
            </table>
            {batch && (
              <div className="batch-dock">
                <span>已选择 {selected.length} 个时段</span>
                <Button onClick={() => setSelected([])}>清空选择</Button>
                <select aria-label="任教班级" value={classId} onChange={(event) => setClassId(event.target.value)}>
                  <option value="">请选择班级</option>
                  {host.classes.map((item) => (
                    <option key={item.id} value={item.id}>
                      {item.name}
                    </option>
                  ))}
                </select>
                <input aria-label="学科" value={subject} onChange={(event) => setSubject(event.target.value)} />
                <input aria-label="上课地点" value={location} onChange={(event) => setLocation(event.target.value)} />
                <select aria-label="上课周次" value={pattern} onChange={(event) => setPattern(event.target.value)}>
                  {Object.entries(k_pattern_labels).map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
                <Button variant="primary" disabled={busy || selected.length === 0} onClick={() => void fill()}>
                  批量填写
                </Button>
              </div>
            )}
          </>
        )
      ) : (
        <>
        <div className="teaching-toolbar">
          <Button disabled={busy || eligible === 0} onClick={() => void confirmAll()}>
            批量确认 {eligible} 节
          </Button>
          {notice !== '' && <span role="status">{notice}</span>}
        </div>
        <table className="timetable-stats">
          <thead>
            <tr>
              {['日期', '时段', '班级', '学科', '授课教师', '类型', '状态', '操作'].map((name) => (
                <th key={name}>{name}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {lessons.length === 0 ? (
              <tr>
                <td colSpan={8}>{document.items.length === 0 ? '还没有安排课程' : '当前筛选下暂无课程'}</td>
              </tr>
            ) : (
              lessons.map((entry) => {
                const future = entry.date > today;
                const status = !entry.taughtBySelf ? '他人代课' : entry.status === 'done' ? '已上' : future ? '未开始' : '待确认';
                const kindLabel = k_kind_labels[entry.kind as SlotKind] ?? entry.kind;
                return (
                  <tr key={`${entry.date} ${entry.slotId}`}>
                    <td>{entry.date}</td>
                    <td>{periodOf(entry.slotId)?.label}</td>
                    <td>{entry.lesson != null ? className(entry.lesson) : ''}</td>
                    <td>{entry.lesson?.subject}</td>
                    <td>{entry.teacherName ?? (host.teacherName || '本人')}</td>
                    <td>
                      {kindLabel}
                      {entry.oneOff ? ' · 仅本次' : ''}
                    </td>
                    <td>{status}</td>
                    <td>
                      {future || !entry.taughtBySelf ? (
                        '—'
                      ) : (
                        <Button disabled={busy} onClick={() => toggleConfirmation(entry.date, entry.slotId, entry.lesson, entry.kind, entry.status === 'done')}>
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
        </>
      )}
    </div>
  );
}
