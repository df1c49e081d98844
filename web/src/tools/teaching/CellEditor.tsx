// The cell editor: a make-up's own lesson, a one-off change (with a substitute) or the fixed
// timetable of one or several cells, and the removal each offers.
import { useState } from 'react';
import { SubjectPicker } from '../../classes/SubjectPicker';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { cellAt } from './cells';
import {
  editorDefaults,
  editorKind,
  k_remove_labels,
  removeAction,
  removeCell,
  saveCells,
  switchScope,
  type CellForm,
  type CellSave,
  type EditorCell,
} from './cell-edits';
import { isoWeekday } from './dates';
import type { Timetable, WeekPattern } from './normalise';
import type { JoinedClass } from './operations';
import type { SubjectsHost } from './page-host';
import { periodOf } from './periods';
import { ErrorLine } from './ErrorLine';
import { shownFailure } from '../../ui/redact';

export interface CellEditorProps {
  readonly document: Timetable;
  readonly cells: readonly EditorCell[];
  readonly classes: readonly JoinedClass[];
  readonly teacherName: string;
  readonly defaultSubject: string;
  readonly subjects: SubjectsHost | null;
  readonly busy: boolean;
  readonly error: string;
  readonly setError: (message: string) => void;
  readonly run: (operation: string, payload: unknown) => Promise<boolean>;
  readonly onClose: () => void;
  // After a "batch-save": batch mode ends and the selection clears.
  readonly onFilled: () => void;
}

const k_weekdays = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const k_titles = { makeup: '填写补课', batch: '批量排课', single: '修改课程' } as const;

export function periodLabel(document: Timetable, slotId: string): string {
  return document.settings.slotDetails[slotId]?.label ?? periodOf(slotId)?.label ?? slotId;
}

export function CellEditor(props: CellEditorProps) {
  const { document, cells, classes, busy, error } = props;
  const kind = editorKind(document, cells);
  const first = cells[0]!;
  const [form, setForm] = useState<CellForm>(() => editorDefaults(document, cells, classes, props.defaultSubject));
  const [armed, setArmed] = useState(false);
  const once = kind === 'single' && form.scope === 'once';
  const removal = kind === 'batch' ? null : removeAction(document, first, form.scope);
  const self = props.teacherName || '本人';
  const change = (next: Partial<CellForm>) => setForm({ ...form, ...next });

  const send = async (make: () => CellSave, after: () => void) => {
    let save: CellSave;
    try {
      save = make();
    } catch (failure) {
      props.setError(shownFailure(failure));
      return;
    }
    if (await props.run(save.operation, save.payload)) after();
  };
  const save = () =>
    send(
      () => saveCells(document, cells, form, classes, props.teacherName),
      () => {
        if (kind === 'batch' || !once) props.onFilled();
        props.onClose();
      },
    );
  const remove = () => {
    if (removal == null) return;
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    void send(() => removeCell(document, first, removal), props.onClose);
  };

  const where = (date: string, slotId: string) => `${date} ${periodLabel(document, slotId)}`;
  const makeup = kind === 'makeup' ? document.settings.makeups.find((entry) => entry.targetDate === first.date && entry.pairs.some((pair) => pair.targetSlotId === first.slotId)) : undefined;
  const pair = makeup?.pairs.find((entry) => entry.targetSlotId === first.slotId);
  const saveLabel = kind === 'makeup' ? '保存这节补课' : once ? '仅保存本次' : '应用到课表';

  return (
    <Dialog
      title={k_titles[kind]}
      subtitle={cells.length === 1 ? where(first.date, first.slotId) : undefined}
      onClose={busy ? undefined : props.onClose}
      footer={
        <>
          {removal != null && (
            <Button variant="danger" disabled={busy} onClick={remove}>
              {armed ? '确认操作' : k_remove_labels[removal]}
            </Button>
          )}
          <Button variant="primary" loading={busy} onClick={() => void save()}>
            {saveLabel}
          </Button>
        </>
      }
    >
      <div className="cell-editor">
        {kind === 'single' && (
          <fieldset className="editor-scope">
            <label>
              <input type="radio" name="scope" checked={form.scope === 'once'} onChange={() => setForm(switchScope(document, first, form, 'once', classes, props.defaultSubject))} />
              仅修改本次 <small>只影响 {first.date} 这节课</small>
            </label>
            <label>
              <input type="radio" name="scope" checked={form.scope === 'fixed'} onChange={() => setForm(switchScope(document, first, form, 'fixed', classes, props.defaultSubject))} />
              修改固定课表 <small>影响以后相同星期与周次的课程</small>
            </label>
          </fieldset>
        )}
        <Field label="任教班级">
          <select value={form.classId} onChange={(event) => change({ classId: event.target.value })}>
            <option value="">请选择班级</option>
            {classes.map((item) => (
              <option key={item.id} value={item.id}>
                {item.name}
              </option>
            ))}
          </select>
        </Field>
        <SubjectPicker label="学科" value={form.subject} onChange={(subject) => change({ subject })} subjects={props.subjects?.own ?? []} onCreate={props.subjects?.create} />
        <Field label="上课地点" hint="选填">
          <input value={form.location} maxLength={60} placeholder="例如：教学楼 201" onChange={(event) => change({ location: event.target.value })} />
        </Field>
        {once ? (
          <fieldset className="editor-teacher">
            <legend>本次授课教师</legend>
            <label>
              <input type="radio" name="teacher" checked={!form.substitute} onChange={() => change({ substitute: false })} />
              {self}（本人）
            </label>
            <label>
              <input type="radio" name="teacher" checked={form.substitute} onChange={() => change({ substitute: true })} />
              其他老师代课
            </label>
            {form.substitute && (
              <Field label="代课教师姓名" required>
                <input value={form.substituteName} maxLength={60} placeholder="请输入代课教师姓名" onChange={(event) => change({ substituteName: event.target.value })} />
              </Field>
            )}
          </fieldset>
        ) : (
          kind !== 'makeup' && (
            <Field label="重复规则">
              <select value={form.weekPattern} onChange={(event) => change({ weekPattern: event.target.value as WeekPattern })}>
                <option value="all">每周</option>
                <option value="odd">单周</option>
                <option value="even">双周</option>
              </select>
            </Field>
          )
        )}
        <div className="editor-preview">
          {kind === 'makeup' && makeup != null && pair != null && (
            <>
              <p>补课位置：{where(first.date, first.slotId)}</p>
              <p>原课程：{where(makeup.sourceDate, pair.sourceSlotId)}</p>
              {cellAt(document, first.date, first.slotId).lesson == null && <p>原时段尚未排课，可直接填写这节补课。</p>}
            </>
          )}
          {once && (
            <>
              <strong>仅影响所选日期</strong>
              <p>下周仍显示原固定课表；可再次编辑或恢复本次安排。</p>
            </>
          )}
          {kind === 'single' && !once && (
            <>
              <strong>修改固定安排</strong>
              <p>将按重复规则影响以后对应的课节；已有本次调整仍优先显示。</p>
            </>
          )}
          {kind === 'batch' && (
            <>
              <strong>将填写 {cells.length} 个固定时段</strong>
              <p>{cells.map((cell) => `${k_weekdays[isoWeekday(cell.date) - 1]}${periodLabel(document, cell.slotId)}`).join('、')}</p>
            </>
          )}
        </div>
        <ErrorLine message={error} />
      </div>
    </Dialog>
  );
}
