// The subject picker: built-in and own subjects, the current value when it is in neither list,
// and the inline creation of an own subject.
import { useState, type KeyboardEvent } from 'react';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { k_builtin_subjects, k_subject_max_length } from './subjects';
import { shownFailure } from '../ui/redact';

export interface SubjectPickerProps {
  readonly label?: string;
  readonly value: string;
  readonly onChange: (subject: string) => void;
  readonly subjects: readonly string[];
  readonly onCreate?: (name: string) => Promise<string>;
  readonly disabled?: boolean;
  readonly required?: boolean;
}

export function SubjectPicker({ label = '任教学科', value, onChange, subjects, onCreate, disabled = false, required = false }: SubjectPickerProps) {
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const builtIn: readonly string[] = k_builtin_subjects;
  const current = value !== '' && !builtIn.includes(value) && !subjects.includes(value);

  const create = async () => {
    if (busy || onCreate == null) return;
    setBusy(true);
    setError('');
    try {
      onChange(await onCreate(name));
      setCreating(false);
      setName('');
    } catch (failure) {
      setError(shownFailure(failure));
    } finally {
      setBusy(false);
    }
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void create();
    }
  };

  return (
    <div className="subject-picker">
      <Field label={label} required={required}>
        <select value={value} disabled={disabled || busy} onChange={(event) => onChange(event.target.value)}>
          {value === '' ? <option value="">请选择学科</option> : null}
          <optgroup label="内置学科">
            {builtIn.map((subject) => (
              <option key={subject} value={subject}>
                {subject}
              </option>
            ))}
          </optgroup>
          {subjects.length > 0 ? (
            <optgroup label="自建学科">
              {subjects.map((subject) => (
                <option key={subject} value={subject}>
                  {subject}
                </option>
              ))}
            </optgroup>
          ) : null}
          {current ? (
            <optgroup label="当前学科">
              <option value={value}>{value}</option>
            </optgroup>
          ) : null}
        </select>
      </Field>
      {onCreate != null && !creating ? (
        <Button title="新建学科" aria-label="新建学科" disabled={disabled || busy} onClick={() => setCreating(true)}>
          新建
        </Button>
      ) : null}
      {creating ? (
        <div className="subject-create">
          <Field label="新学科名称" error={error}>
            <input
              autoFocus
              value={name}
              maxLength={k_subject_max_length}
              placeholder="输入学科名称"
              disabled={busy}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={onKey}
            />
          </Field>
          <Button variant="primary" loading={busy} onClick={() => void create()}>
            创建并选用
          </Button>
          <Button disabled={busy} onClick={() => setCreating(false)}>
            取消
          </Button>
        </div>
      ) : null}
    </div>
  );
}
