// The "停课与补课" dialog: cancellation ranges and make-ups of the shown week, each added or
// removed with one "calendar" change.
import { useState } from 'react';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { periodLabel } from './CellEditor';
import { addHoliday, addMakeup, dialogDefaults, pendingPairs, removeHoliday, removeMakeup, type HolidayDraft, type MakeupDraft } from './holidays-makeups';
import type { Timetable, TimetableSettings } from './normalise';
import { visiblePeriods } from './periods';
import { ErrorLine } from './ErrorLine';
import { shownFailure } from '../../ui/redact';

export interface CalendarDialogProps {
  readonly document: Timetable;
  readonly monday: string;
  readonly busy: boolean;
  readonly error: string;
  readonly setError: (message: string) => void;
  readonly run: (operation: string, payload: unknown) => Promise<boolean>;
  readonly onClose: () => void;
}

export function CalendarDialog({ document, monday, busy, error, setError, run, onClose }: CalendarDialogProps) {
  const settings = document.settings;
  const [holiday, setHoliday] = useState<HolidayDraft>(() => dialogDefaults(settings, monday).holiday);
  const [makeup, setMakeup] = useState<MakeupDraft>(() => dialogDefaults(settings, monday).makeup);
  const periods = visiblePeriods(settings, false);
  const label = (slotId: string) => periodLabel(document, slotId);

  const apply = (make: () => TimetableSettings) => {
    let next: TimetableSettings;
    try {
      next = make();
    } catch (failure) {
      setError(shownFailure(failure));
      return;
    }
    void run('calendar', next);
  };
  const newId = () => crypto.randomUUID();

  const date = (name: string, value: string, set: (value: string) => void) => (
    <label>
      {name}
      <input type="date" aria-label={name} value={value} onChange={(event) => set(event.target.value)} />
    </label>
  );
  const period = (name: string, value: string, set: (value: string) => void) => (
    <label>
      {name}
      <select aria-label={name} value={value} onChange={(event) => set(event.target.value)}>
        {periods.map((entry) => (
          <option key={entry.id} value={entry.id}>
            {entry.label}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <Dialog
      title="停课与补课"
      wide
      onClose={busy ? undefined : onClose}
      footer={
        <Button variant="primary" disabled={busy} onClick={onClose}>
          完成
        </Button>
      }
    >
      <section className="calendar-section" aria-label="停课">
        <h3>停课</h3>
        <p>按起止节次设置连续范围</p>
        <div className="calendar-row">
          {date('开始日期', holiday.startDate, (startDate) => setHoliday({ ...holiday, startDate }))}
          {period('起始节次', holiday.startSlotId, (startSlotId) => setHoliday({ ...holiday, startSlotId }))}
          {date('结束日期', holiday.endDate, (endDate) => setHoliday({ ...holiday, endDate }))}
          {period('结束节次', holiday.endSlotId, (endSlotId) => setHoliday({ ...holiday, endSlotId }))}
          <Button disabled={busy} onClick={() => apply(() => addHoliday(settings, holiday, newId))}>
            添加停课范围
          </Button>
        </div>
        {settings.holidays.length === 0 ? (
          <p className="teaching-empty">暂无停课安排</p>
        ) : (
          <ul className="calendar-list">
            {settings.holidays.map((entry) => (
              <li key={entry.id}>
                <span>
                  {entry.startDate} {label(entry.startSlotId)} → {entry.endDate} {label(entry.endSlotId)}
                </span>
                <Button variant="ghost" disabled={busy} onClick={() => apply(() => removeHoliday(settings, entry.id))}>
                  移除
                </Button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="calendar-section" aria-label="补课">
        <h3>补课</h3>
        <p>原课程与补课时段节数相同</p>
        <div className="calendar-row" role="group" aria-label="原课程">
          <strong>原课程</strong>
          {date('日期', makeup.sourceDate, (sourceDate) => setMakeup({ ...makeup, sourceDate }))}
          {period('从', makeup.sourceFrom, (sourceFrom) => setMakeup({ ...makeup, sourceFrom }))}
          {period('到', makeup.sourceTo, (sourceTo) => setMakeup({ ...makeup, sourceTo }))}
        </div>
        <div className="calendar-row" role="group" aria-label="补到">
          <strong>补到</strong>
          {date('日期', makeup.targetDate, (targetDate) => setMakeup({ ...makeup, targetDate }))}
          {period('从', makeup.targetFrom, (targetFrom) => setMakeup({ ...makeup, targetFrom }))}
          {period('到', makeup.targetTo, (targetTo) => setMakeup({ ...makeup, targetTo }))}
        </div>
        <Button disabled={busy} onClick={() => apply(() => addMakeup(settings, makeup, newId))}>
          添加补课安排
        </Button>
        {settings.makeups.length === 0 ? (
          <p className="teaching-empty">暂无补课安排</p>
        ) : (
          <ul className="calendar-list">
            {settings.makeups.map((entry) => {
              const pending = pendingPairs(document, entry);
              const firstPair = entry.pairs[0]!;
              const lastPair = entry.pairs[entry.pairs.length - 1]!;
              return (
                <li key={entry.id}>
                  <span>
                    {entry.sourceDate} {label(firstPair.sourceSlotId)}至{label(lastPair.sourceSlotId)} → {entry.targetDate} {label(firstPair.targetSlotId)}至
                    {label(lastPair.targetSlotId)} · {entry.pairs.length} 节{pending > 0 ? ` · ${pending} 节待填写` : ''}
                  </span>
                  <Button variant="ghost" disabled={busy} onClick={() => apply(() => removeMakeup(settings, entry.id))}>
                    移除
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <ErrorLine message={error} />
    </Dialog>
  );
}
