// "时段设置": the period counts, the early and weekend switches, and each period's own name
// and times. Hiding a period that still holds anything is refused before anything is sent.
import { useState } from 'react';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import type { Timetable, TimetableSettings } from './normalise';
import { k_msg_reduce_blocked, reductionBlocked } from './operations';
import { k_periods, visiblePeriods, type Section } from './periods';
import { validateSettings } from './validate';
import { ErrorLine } from './ErrorLine';
import { shownFailure } from '../../ui/redact';

export interface PeriodsDialogProps {
  readonly document: Timetable;
  readonly busy: boolean;
  readonly run: (operation: string, payload: unknown) => Promise<boolean>;
  readonly onClose: () => void;
}

export function PeriodsDialog({ document, busy, run, onClose }: PeriodsDialogProps) {
  const [draft, setDraft] = useState<TimetableSettings>(document.settings);
  const [error, setError] = useState('');
  const counts = draft.slotCounts;

  const save = async () => {
    if (reductionBlocked(document, draft)) {
      setError(k_msg_reduce_blocked);
      return;
    }
    try {
      validateSettings(draft, Date.now());
    } catch (failure) {
      setError(shownFailure(failure));
      return;
    }
    setError('');
    if (await run('calendar', draft)) onClose();
  };
  const count = (section: Section, label: string, max: number) => (
    <label key={section}>
      {label}
      <input
        type="number"
        min={0}
        max={max}
        value={counts[section]}
        onChange={(event) => setDraft({ ...draft, slotCounts: { ...counts, [section]: Number(event.target.value) } })}
      />
      节
    </label>
  );
  // A period's name and times start from the defaults until the teacher changes one of them.
  const detail = (id: string, field: 'label' | 'startTime' | 'endTime', value: string) => {
    const base = k_periods.find((period) => period.id === id)!;
    const current = draft.slotDetails[id] ?? { label: base.label, startTime: base.startTime, endTime: base.endTime };
    setDraft({ ...draft, slotDetails: { ...draft.slotDetails, [id]: { ...current, [field]: value } } });
  };

  return (
    <Dialog
      title="时段设置"
      onClose={busy ? undefined : onClose}
      footer={
        <Button variant="primary" disabled={busy} onClick={() => void save()}>
          完成
        </Button>
      }
    >
      <div className="periods-counts">
        {count('am', '上午正课', 8)}
        {count('pm', '下午正课', 8)}
        {count('night', '晚自习', 4)}
      </div>
      <p className="periods-summary">
        每天 {counts.am + counts.pm} 节正课（上午 {counts.am} + 下午 {counts.pm}），{counts.night} 节晚自习
      </p>
      <label>
        <input type="checkbox" checked={draft.showMorning} onChange={(event) => setDraft({ ...draft, showMorning: event.target.checked })} />
        启用早读时段
      </label>
      <label>
        <input type="checkbox" checked={draft.showWeekend} onChange={(event) => setDraft({ ...draft, showWeekend: event.target.checked })} />
        显示周末
      </label>
      <h3>设置时段名称与起止时间</h3>
      <div className="periods-details">
        {visiblePeriods(draft, true).map((period) => (
          <div key={period.id} className="periods-detail" role="group" aria-label={k_periods.find((entry) => entry.id === period.id)!.label}>
            <input aria-label="时段名称" value={period.label} maxLength={16} onChange={(event) => detail(period.id, 'label', event.target.value)} />
            <input aria-label="开始时间" type="time" value={period.startTime} onChange={(event) => detail(period.id, 'startTime', event.target.value)} />
            <input aria-label="结束时间" type="time" value={period.endTime} onChange={(event) => detail(period.id, 'endTime', event.target.value)} />
          </div>
        ))}
      </div>
      <ErrorLine message={error} />
    </Dialog>
  );
}
