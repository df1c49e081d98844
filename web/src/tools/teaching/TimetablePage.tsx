// The timetable: the week grid with its editor and batch filling, the week pattern, the
// cancellations and make-ups, the periods, and the statistics.
import { useState, type ReactNode } from 'react';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { CalendarDialog } from './CalendarDialog';
import { weekChoice, type WeekChoice } from './calendar-changes';
import { CellEditor } from './CellEditor';
import type { EditorCell } from './cell-edits';
import { cellAt, weekCounts, weekLessons, type Cell, type CellLesson } from './cells';
import { beijingDate } from '../../lib/beijing-time';
import { addDays, mondayOf } from './dates';
import { normaliseTimetable } from './normalise';
import { useEditingFlag, useOneChange, type TeachingPageHost } from './page-host';
import { PeriodsDialog } from './PeriodsDialog';
import { visiblePeriods } from './periods';
import { StatsView } from './StatsView';
import { awaitsBackToSchool, weekAdjusted, weekPattern } from './weeks';
import { ErrorLine } from './ErrorLine';

export type { TeachingPageHost } from './page-host';

const k_weekdays = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const k_pattern_labels: Record<string, string> = { all: '每周', odd: '单周', even: '双周' };

type OpenDialog = 'periods' | 'pattern' | 'calendar' | null;

function monthDay(date: string): string {
  return `${Number(date.slice(5, 7))}/${Number(date.slice(8, 10))}`;
}

function dayHead(cells: readonly Cell[], mark: (cell: Cell) => boolean, whole: string, short: string): string {
  const count = cells.filter(mark).length;
  if (count === 0) return '';
  return count === cells.length ? whole : `${short} ${count} 节`;
}

export function TimetablePage({ host, syncBar }: { readonly host: TeachingPageHost; readonly syncBar?: ReactNode }) {
  const now = Date.now();
  const today = beijingDate(now);
  const document = normaliseTimetable(host.data, now);
  const settings = document.settings;
  const [monday, setMonday] = useState(() => mondayOf(today));
  const [tab, setTab] = useState<'schedule' | 'stats'>('schedule');
  const [batch, setBatch] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [selected, setSelected] = useState<readonly EditorCell[]>([]);
  const [editor, setEditor] = useState<readonly EditorCell[] | null>(null);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const { busy, error, setError, run } = useOneChange(host);
  useEditingFlag(host, busy || editor != null || dialog != null);

  const days = settings.showWeekend ? 7 : 5;
  const periods = visiblePeriods(settings, false);
  const counts = weekCounts(weekLessons(document, monday));
  const parity = weekPattern(settings, monday) === 'odd' ? '单周' : '双周';
  const mark = awaitsBackToSchool(settings, monday) ? '返校待确认' : weekAdjusted(settings, monday) ? '已调整' : '自动';
  const noClasses = host.classes.length === 0;
  const className = (lesson: CellLesson) => host.classes.find((c) => c.id === lesson.classId)?.name ?? lesson.className;
  const dates = k_weekdays.slice(0, days).map((_, index) => addDays(monday, index));

  const open = (next: OpenDialog) => {
    setError('');
    setDialog(next);
  };
  const openEditor = (cells: readonly EditorCell[] | null) => {
    setError('');
    setEditor(cells);
  };
  const goWeek = (next: string) => {
    setMonday(next);
    setSelected([]);
  };
  const showTab = (next: 'schedule' | 'stats') => {
    setTab(next);
    // The statistics leave batch scheduling; the schedule leaves batch confirmation.
    if (next === 'stats') {
      setBatch(false);
      setSelected([]);
    } else setConfirming(false);
  };
  const isSelected = (date: string, slotId: string) => selected.some((cell) => cell.date === date && cell.slotId === slotId);
  const clickCell = (date: string, slotId: string, makeup: boolean) => {
    if (makeup || !batch) {
      openEditor([{ date, slotId }]);
      return;
    }
    setSelected(isSelected(date, slotId) ? selected.filter((cell) => cell.date !== date || cell.slotId !== slotId) : [...selected, { date, slotId }]);
  };
  const choose = async (choice: WeekChoice) => {
    if (await run('calendar', weekChoice(settings, monday, choice))) setDialog(null);
  };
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
      {tab === 'schedule' && syncBar}
      <div className="teaching-toolbar">
        {host.close != null && (
          <Button variant="ghost" icon="arrow-left" onClick={host.close}>
            返回教学工具
          </Button>
        )}
        <div role="tablist">
          <Button role="tab" aria-selected={tab === 'schedule'} variant={tab === 'schedule' ? 'primary' : 'secondary'} onClick={() => showTab('schedule')}>
            周课表
          </Button>
          <Button role="tab" aria-selected={tab === 'stats'} variant={tab === 'stats' ? 'primary' : 'secondary'} onClick={() => showTab('stats')}>
            课时统计
          </Button>
        </div>
        {tab === 'schedule' && <Button onClick={() => open('periods')}>时段设置</Button>}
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
      {editor == null && dialog == null && <ErrorLine message={error} />}
      <div className="week-line">
        <Button onClick={() => goWeek(addDays(monday, -7))}>上一周</Button>
        <span className="week-range">
          {monthDay(monday)}—{monthDay(addDays(monday, 6))}
        </span>
        <Button onClick={() => goWeek(addDays(monday, 7))}>下一周</Button>
        <Button onClick={() => goWeek(mondayOf(today))}>本周</Button>
        <Button className="week-pattern" onClick={() => open('pattern')}>
          {parity}课表 · {mark}
        </Button>
        <Button onClick={() => open('calendar')}>停课与补课</Button>
      </div>
      {dialog === 'periods' && <PeriodsDialog document={document} busy={busy} run={run} onClose={() => setDialog(null)} />}
      {dialog === 'calendar' && <CalendarDialog document={document} monday={monday} busy={busy} error={error} setError={setError} run={run} onClose={() => setDialog(null)} />}
      {dialog === 'pattern' && (
        <Dialog
          title="调整单双周"
          onClose={busy ? undefined : () => setDialog(null)}
          footer={
            <Button disabled={busy} onClick={() => setDialog(null)}>
              关闭
            </Button>
          }
        >
          <p>
            {monday} 起这一周当前为{parity}课表。
          </p>
          <div className="pattern-choices">
            {patternChoices.map(([choice, label]) => (
              <Button key={choice} disabled={busy} onClick={() => void choose(choice)}>
                {label}
              </Button>
            ))}
          </div>
          <ErrorLine message={error} />
        </Dialog>
      )}
      {editor != null && (
        <CellEditor
          document={document}
          cells={editor}
          classes={host.classes}
          teacherName={host.teacherName ?? ''}
          defaultSubject={host.defaultSubject ?? ''}
          subjects={host.subjects ?? null}
          busy={busy}
          error={error}
          setError={setError}
          run={run}
          onClose={() => openEditor(null)}
          onFilled={() => {
            setBatch(false);
            setSelected([]);
          }}
        />
      )}
      {tab === 'stats' ? (
        <StatsView
          document={document}
          monday={monday}
          today={today}
          classes={host.classes}
          teacherName={host.teacherName ?? ''}
          busy={busy}
          run={run}
          batch={confirming}
          setBatch={setConfirming}
          goSchedule={() => showTab('schedule')}
        />
      ) : noClasses && document.items.length === 0 ? (
        <p className="teaching-empty">先加入任教班级，再填写课表。</p>
      ) : (
        <>
          <p className="week-counts">
            本周计划 {counts.plannedRegular} 节正课 · 已上 {counts.doneRegular} 节 · 早读安排 {counts.plannedEarly} 次 · 晚自习安排 {counts.plannedEvening} 次{' '}
            <Button variant="ghost" onClick={() => showTab('stats')}>
              查看统计
            </Button>
          </p>
          <table className="timetable-grid">
            <caption>我的课表 · 所有任教班级</caption>
            <thead>
              <tr>
                <th>时段</th>
                {dates.map((date, index) => {
                  const cells = periods.map((period) => cellAt(document, date, period.id));
                  const cancelled = dayHead(cells, (cell) => cell.cancelled, '停课', '停');
                  const madeUp = dayHead(cells, (cell) => cell.makeup, '补课', '补');
                  return (
                    <th key={date} data-today={date === today}>
                      {k_weekdays[index]} {monthDay(date)}
                      {cancelled !== '' && <span className="day-mark"> {cancelled}</span>}
                      {madeUp !== '' && <span className="day-mark"> {madeUp}</span>}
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
                  {dates.map((date) => {
                    const cell = cellAt(document, date, period.id);
                    const key = `${date} ${period.id}`;
                    if (cell.cancelled) {
                      return (
                        <td key={key} className="cell-cancelled" title={`${date} ${period.label}已停课`}>
                          —
                        </td>
                      );
                    }
                    const lesson = cell.lesson;
                    const chosen = isSelected(date, period.id);
                    const teacher = lesson != null && 'teacherName' in lesson && !lesson.taughtBySelf ? lesson.teacherName : null;
                    const badge = cell.makeup ? '补课' : cell.oneOff ? (teacher != null ? `${teacher}代课 · 仅本次` : '仅本次') : lesson != null && 'weekPattern' in lesson ? k_pattern_labels[lesson.weekPattern] : '';
                    const empty = cell.makeup ? '待填写' : chosen ? '✓' : cell.oneOff ? '本次无课' : '+';
                    return (
                      <td key={key}>
                        <button
                          type="button"
                          className="timetable-cell"
                          aria-pressed={chosen}
                          disabled={noClasses}
                          onClick={() => clickCell(date, period.id, cell.makeup)}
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
              <Button variant="primary" disabled={busy || selected.length === 0} onClick={() => openEditor(selected)}>
                批量填写
              </Button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
