// The import dialog: a file or pasted text becomes rows, the teacher picks the name (and
// optionally the number) column, checks the preview and saves it as one roster change. Nothing
// is sent before the last step; every failure stays in the dialog.
import { useContext, useEffect, useRef, useState, type ClipboardEvent } from 'react';
import { LazyModulesContext } from '../app/lazy-modules';
import type { ClassRecord } from '../data/service-records';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Field } from '../ui/Field';
import { shownFailure } from '../ui/redact';
import { buildStudents, describeColumns, detectColumns, type ColumnDescription, type ImportSettings } from './columns';
import { parseDelimited, type Rows } from './delimited';
import { mergeImport } from './merge';
import { broughtIn, pasteInto, type HeldText } from './pasted-text';
import { readInWorker, type RosterReader } from './read-in-worker';
import { importLabel, type ImportMode, type Outcome, type Student, type StudentDraft } from './rules';
import { downloadRosterWorkbook, k_template_students, readRosterFile } from './workbook';
import { k_name_check_unread, shownText, typedNameMatches } from '../ui/shown-text';

export const k_msg_replace_name = '请准确输入班级名称后再替换名单。';
const k_paste_placeholder = '姓名\t班内编号\n示例学生甲\t01\n示例学生乙\t02';

export type RosterSave = (change: (students: readonly Student[]) => readonly Student[], label: string, revision: number) => Promise<void>;

export interface ImportDialogProps {
  readonly classInfo: ClassRecord;
  // The roster as the page shows it, and its revision when the dialog opened.
  readonly students: readonly Student[];
  readonly revision: number;
  readonly onSave: RosterSave;
  readonly onClose: () => void;
  readonly newId?: () => string;
  // Where a chosen file's bytes become rows; a worker unless a test reads on its own thread.
  readonly readFile?: RosterReader;
}

type Stage = 'source' | 'columns' | 'preview';

function unwrap<T>(outcome: Outcome<T>): T {
  if (!outcome.ok) throw new Error(outcome.error);
  return outcome.value;
}

export function ImportDialog({
  classInfo,
  students,
  revision,
  onSave,
  onClose,
  newId = () => crypto.randomUUID(),
  readFile = readInWorker,
}: ImportDialogProps) {
  const { spreadsheet } = useContext(LazyModulesContext);
  const chooser = useRef<HTMLInputElement>(null);
  const [stage, setStage] = useState<Stage>('source');
  const [mode, setMode] = useState<ImportMode>('add');
  const [pasted, setPasted] = useState('');
  // A paste too large for the text area, held whole in its place (see pasted-text.ts).
  const [held, setHeld] = useState<HeldText | null>(null);
  const pasteBox = useRef<HTMLTextAreaElement>(null);
  const refocus = useRef(false);
  // Set from a middle-button release on the text area until the task ends: see `takePaste`.
  const middleRelease = useRef(false);
  const [rows, setRows] = useState<Rows>([]);
  const [settings, setSettings] = useState<ImportSettings>({ hasHeader: false, nameColumn: -1, numberColumn: -1 });
  const [columns, setColumns] = useState<readonly ColumnDescription[]>([]);
  const [preview, setPreview] = useState<readonly StudentDraft[]>([]);
  const [typedName, setTypedName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // Ends a file still being read when the dialog goes away.
  const reading = useRef<AbortController | null>(null);
  useEffect(() => () => reading.current?.abort(), []);
  // Once a held paste is cleared, the text area that comes back takes the focus for the next one.
  useEffect(() => {
    if (held != null || !refocus.current) return;
    refocus.current = false;
    pasteBox.current?.focus();
  }, [held]);

  const arrive = (read: Outcome<Rows>) => {
    const detected = read.ok ? detectColumns(read.value) : read;
    if (!detected.ok) {
      setError(detected.error);
      return;
    }
    setRows(read.ok ? read.value : []);
    setSettings(detected.value.settings);
    setColumns(detected.value.columns);
    setPasted('');
    setHeld(null);
    setError('');
    setStage('columns');
  };

  const chooseFile = async (file: File | undefined) => {
    if (file == null) return;
    setBusy(true);
    const controller = new AbortController();
    reading.current = controller;
    try {
      const read = await readRosterFile(file, readFile, controller.signal);
      if (!controller.signal.aborted) arrive(read);
    } finally {
      if (!controller.signal.aborted) setBusy(false);
      reading.current = null;
    }
  };

  const downloadTemplate = async () => {
    try {
      await downloadRosterWorkbook(k_template_students, spreadsheet);
    } catch (failure) {
      setError(shownFailure(failure));
    }
  };

  const changeHeader = (hasHeader: boolean) => {
    const described = describeColumns(rows, hasHeader);
    if (!described.ok) {
      setError(described.error);
      return;
    }
    setColumns(described.value);
    setSettings({ hasHeader, nameColumn: -1, numberColumn: -1 });
  };

  const showPreview = () => {
    const built = buildStudents(rows, settings, columns);
    const merged = built.ok ? mergeImport(students, built.value, mode, newId) : built;
    if (!built.ok || !merged.ok) {
      setError(built.ok ? (merged as { error: string }).error : built.error);
      return;
    }
    setPreview(built.value);
    setTypedName('');
    setError('');
    setStage('preview');
  };

  const save = async () => {
    if (busy) return;
    if (mode === 'replace' && !typedNameMatches(typedName.trim(), shownText(classInfo.name))) {
      setError(k_msg_replace_name);
      return;
    }
    setBusy(true);
    setError('');
    try {
      await onSave((current) => unwrap(mergeImport(current, preview, mode, newId)), importLabel(mode, preview.length), revision);
      onClose();
    } catch (failure) {
      setError(shownFailure(failure));
      setBusy(false);
    }
  };

  // Decided before the text area takes the paste: a large text never reaches it.
  const takePaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    // A middle-button paste brings the X primary selection, but WebKitGTK hands this event the
    // clipboard's text: the page cannot read that paste before it lands, so it is left to the
    // text area, and `editText` keeps a large one aside once it is there.
    if (middleRelease.current) return;
    const box = event.currentTarget;
    const taken = pasteInto(box.value, box.selectionStart, box.selectionEnd, event.clipboardData.getData('text/plain'));
    if (taken.ok && taken.value == null) return;
    event.preventDefault();
    if (!taken.ok) {
      setError(taken.error);
      return;
    }
    setHeld(taken.value);
    setPasted('');
    setError('');
  };

  const noteRelease = (button: number) => {
    if (button !== 1) return;
    middleRelease.current = true;
    setTimeout(() => {
      middleRelease.current = false;
    }, 0);
  };

  // Whatever changed the text area. Text brought in without a paste event the page could read
  // (a middle-button paste, a drop) is measured once it has landed: past what the text area
  // holds it is kept aside, past the paste limit it is refused and the text area gets back what
  // it had before, typed text included. Typing is never moved out, whatever its length.
  const editText = (value: string, inputType: string | undefined) => {
    if (!broughtIn(inputType) && !middleRelease.current) {
      setPasted(value);
      return;
    }
    const taken = pasteInto('', 0, 0, value);
    if (!taken.ok) {
      // `pasted` is left as it was: the controlled text area is put back to it.
      setError(taken.error);
      return;
    }
    if (taken.value == null) {
      setPasted(value);
      return;
    }
    setPasted('');
    setHeld(taken.value);
    setError('');
  };

  const clearHeld = () => {
    refocus.current = true;
    setHeld(null);
    setError('');
  };

  const importable = columns.filter((column) => !column.excluded);
  const errorLine =
    error !== '' ? (
      <p className="form-error" role="alert">
        {error}
      </p>
    ) : null;

  let body;
  let footer;
  if (stage === 'source') {
    body = (
      <div className="form-stack">
        <fieldset className="import-mode" disabled={busy}>
          {(
            [
              ['add', '新增到现有名单'],
              ['replace', '替换本班名单'],
            ] as const
          ).map(([value, label]) => (
            <label key={value} className="import-mode-choice">
              <input
                type="radio"
                name="import-mode"
                checked={mode === value}
                onChange={() => {
                  setMode(value);
                  setError('');
                }}
              />
              {label}
            </label>
          ))}
        </fieldset>
        <div className="import-actions">
          <Button icon="file-up" loading={busy} onClick={() => chooser.current?.click()}>
            选择 Excel / CSV 文件
          </Button>
          <Button icon="download" disabled={busy} onClick={() => void downloadTemplate()}>
            下载 Excel 模板
          </Button>
          <input
            ref={chooser}
            type="file"
            hidden
            accept=".xlsx,.csv"
            aria-label="导入学生名单文件"
            onChange={(event) => {
              const file = event.target.files?.[0];
              // Reset so that choosing the same file again reads it again.
              event.target.value = '';
              void chooseFile(file);
            }}
          />
        </div>
        <Field label="或者，从 Excel 复制后粘贴到这里">
          {held == null ? (
            <textarea
              ref={pasteBox}
              aria-label="粘贴学生名单"
              rows={7}
              placeholder={k_paste_placeholder}
              value={pasted}
              disabled={busy}
              onPaste={takePaste}
              onMouseUp={(event) => noteRelease(event.button)}
              onChange={(event) => editText(event.target.value, (event.nativeEvent as Partial<InputEvent>).inputType)}
            />
          ) : (
            <div className="paste-summary" role="group" aria-label="粘贴学生名单">
              <p>
                已粘贴 {held.lines.toLocaleString('zh-CN')} 行、{held.text.length.toLocaleString('zh-CN')} 个字符。内容较多，此处不逐行显示；“选择导入列”会读取全部内容。
              </p>
              <Button icon="x" disabled={busy} onClick={clearHeld}>
                清除粘贴内容
              </Button>
            </div>
          )}
        </Field>
        <p className="form-note">姓名必填，班内编号可选；同名时需要不同编号以区分。其他列不导入。单次最多 1000 人、文件不超过 5 MB。</p>
        {errorLine}
      </div>
    );
    footer = (
      <Button variant="primary" disabled={busy} onClick={() => arrive(parseDelimited(held?.text ?? pasted))}>
        选择导入列
      </Button>
    );
  } else if (stage === 'columns') {
    body = (
      <div className="form-stack">
        <p className="form-note">只导入姓名和您明确选择的班内编号。其余列会忽略，不上传服务器。</p>
        <label className="check-line">
          <input type="checkbox" checked={settings.hasHeader} onChange={(event) => changeHeader(event.target.checked)} />
          第一行是表头
        </label>
        <Field label="姓名所在列" required>
          <select
            value={settings.nameColumn}
            onChange={(event) => {
              const nameColumn = Number(event.target.value);
              setSettings((current) => ({ ...current, nameColumn, numberColumn: current.numberColumn === nameColumn ? -1 : current.numberColumn }));
            }}
          >
            <option value={-1}>请选择</option>
            {importable.map((column) => (
              <option key={column.index} value={column.index}>
                {column.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="班内编号所在列（选填）">
          <select value={settings.numberColumn} onChange={(event) => setSettings((current) => ({ ...current, numberColumn: Number(event.target.value) }))}>
            <option value={-1}>不导入编号</option>
            {importable
              .filter((column) => column.index !== settings.nameColumn)
              .map((column) => (
                <option key={column.index} value={column.index}>
                  {column.label}
                </option>
              ))}
          </select>
        </Field>
        <p className="form-note">手机号、证件、地址、家长等非必要信息列不能导入。请在源文件中移除这些资料。</p>
        {errorLine}
      </div>
    );
    footer = (
      <>
        <Button
          onClick={() => {
            setError('');
            setStage('source');
          }}
        >
          重新选择文件或粘贴
        </Button>
        <Button variant="primary" onClick={showPreview}>
          预览导入
        </Button>
      </>
    );
  } else {
    body = (
      <div className="form-stack">
        <p>
          已检查 {preview.length} 位学生，将{mode === 'replace' ? '替换' : '新增到'} {shownText(classInfo.name)}
        </p>
        <div className="import-preview">
          <table className="data-table">
            <thead>
              <tr>
                <th scope="col">姓名</th>
                <th scope="col">班内编号</th>
              </tr>
            </thead>
            <tbody>
              {preview.map((student, index) => (
                <tr key={index}>
                  <td>{student.name}</td>
                  <td>{student.number !== '' && student.number != null ? student.number : '未填写'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        {mode === 'replace' ? (
          <>
            <p className="form-warning">当前 {students.length} 条名单将被替换，修改记录会保存替换前的名单。</p>
            <Field label={shownText(classInfo.name) !== '' ? `输入“${shownText(classInfo.name)}”确认替换` : k_name_check_unread}>
              <input value={typedName} disabled={busy} autoComplete="off" onChange={(event) => setTypedName(event.target.value)} />
            </Field>
          </>
        ) : null}
        {errorLine}
      </div>
    );
    footer = (
      <>
        <Button
          disabled={busy}
          onClick={() => {
            setError('');
            setStage('columns');
          }}
        >
          返回修改
        </Button>
        {mode === 'replace' ? (
          <Button variant="danger" loading={busy} onClick={() => void save()}>
            确认替换名单
          </Button>
        ) : (
          <Button variant="primary" loading={busy} onClick={() => void save()}>
            确认新增 {preview.length} 人
          </Button>
        )}
      </>
    );
  }

  return (
    <Dialog title="导入学生名单" subtitle={`${shownText(classInfo.name)} · 支持 Excel .xlsx、CSV 或直接粘贴表格`} wide onClose={busy ? undefined : onClose} footer={footer}>
      {body}
    </Dialog>
  );
}
