// Asks before an action; while the action runs nothing can be pressed or closed, and a
// failure keeps the dialog open with its (redacted) message. A grave action may require a text
// typed exactly (a class name, for example) before its button is enabled.
import { useState } from 'react';
import { Button } from './Button';
import { Dialog } from './Dialog';
import { Field } from './Field';
import { shownFailure } from './redact';
import { k_name_check_unread, typedNameMatches } from './shown-text';

export interface ConfirmDialogProps {
  readonly title: string;
  readonly text: string;
  readonly confirmLabel: string;
  readonly danger?: boolean;
  readonly onConfirm: () => void | Promise<void>;
  readonly onClose: () => void;
  readonly requiredText?: string;
  readonly requiredLabel?: string;
}

export const k_confirm_failed = '操作未完成，请稍后重试。';

export function ConfirmDialog({ title, text, confirmLabel, danger = true, onConfirm, onClose, requiredText, requiredLabel }: ConfirmDialogProps) {
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  // An empty required text (a class name that cannot be read) is never matched.
  const blocked = requiredText != null && !typedNameMatches(typed, requiredText);

  const confirm = async () => {
    if (running || blocked) return;
    setRunning(true);
    setFailure(null);
    try {
      await onConfirm();
      onClose();
    } catch (error) {
      setFailure(shownFailure(error, k_confirm_failed));
      setRunning(false);
    }
  };

  return (
    <Dialog
      title={title}
      onClose={running ? undefined : onClose}
      footer={
        <>
          <Button disabled={running} onClick={onClose}>
            取消
          </Button>
          <Button variant={danger ? 'danger' : 'primary'} loading={running} disabled={blocked} onClick={() => void confirm()}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p className="confirm-text">{text}</p>
      {requiredText != null ? (
        <Field label={requiredText === '' ? k_name_check_unread : (requiredLabel ?? `输入“${requiredText}”确认`)}>
          <input value={typed} disabled={running} autoComplete="off" onChange={(event) => setTyped(event.target.value)} />
        </Field>
      ) : null}
      {failure != null ? (
        <p className="form-error" role="alert">
          {failure}
        </p>
      ) : null}
    </Dialog>
  );
}
