// The cloud-copy status of a teaching tool's page, with the teacher's choices: keep the local
// version, use the cloud copy (after a local backup), restore the backup, or sync now. Each
// choice asks first; a failure is shown on the page and closes the question. The pages give the
// questions' texts.
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../ui/Button';
import { ConfirmDialog, k_confirm_failed } from '../../ui/ConfirmDialog';
import { shownFailure } from '../../ui/redact';
import type { SyncStatus } from './cloud-sync';

export interface SyncQuestionTexts {
  readonly keepLocal: string;
  readonly useCloud: string;
  readonly restore: string;
}

export interface TeachingSyncBarProps {
  readonly status: SyncStatus;
  readonly backupAvailable: boolean;
  readonly texts: SyncQuestionTexts;
  readonly sync: () => Promise<unknown>;
  readonly resolveSync: (choice: 'local' | 'cloud') => Promise<unknown>;
  readonly restoreBackup: () => Promise<unknown>;
  // Set while a question is open, so the program is counted busy.
  readonly setEditing?: (editing: boolean) => void;
  // Shown for a failure without a message of its own.
  readonly failureText?: string;
}

type Question = 'local' | 'cloud' | 'restore';

const k_titles: Readonly<Record<Question, string>> = { local: '保留本机资料', cloud: '使用云端资料', restore: '恢复本机备份' };

export function statusLine(status: SyncStatus): string {
  switch (status.status) {
    case 'synced':
      return '已同步到教师账号';
    case 'checking':
      return '正在检查同步…';
    case 'conflict':
      return '本机与云端资料不同，请选择保留的版本。';
    default:
      return status.message || '资料已保存在本机，等待同步。';
  }
}

export function TeachingSyncBar({ status, backupAvailable, texts, sync, resolveSync, restoreBackup, setEditing, failureText = k_confirm_failed }: TeachingSyncBarProps) {
  const [question, setQuestion] = useState<Question | null>(null);
  const [failure, setFailure] = useState('');
  const asking = useRef(false);
  const ask = (next: Question | null) => {
    setQuestion(next);
    asking.current = next != null;
    setEditing?.(next != null);
  };
  // A page closed with a question open leaves the program no longer busy.
  useEffect(
    () => () => {
      if (asking.current) setEditing?.(false);
    },
    [setEditing],
  );
  const run = async (work: () => Promise<unknown>) => {
    setFailure('');
    try {
      await work();
    } catch (error) {
      setFailure(shownFailure(error, failureText));
    }
  };
  const action = (which: Question) => (which === 'restore' ? restoreBackup() : resolveSync(which));
  const text = question === 'local' ? texts.keepLocal : question === 'cloud' ? texts.useCloud : texts.restore;
  return (
    <div className={`teaching-sync teaching-sync-${status.status}`} role="status">
      <span className="teaching-sync-text">{statusLine(status)}</span>
      {status.status === 'conflict' ? (
        <>
          <Button onClick={() => ask('local')}>保留本机版</Button>
          <Button onClick={() => ask('cloud')}>使用云端版</Button>
        </>
      ) : null}
      {backupAvailable ? <Button onClick={() => ask('restore')}>恢复本机备份</Button> : null}
      {status.status !== 'checking' ? (
        <Button icon="refresh-cw" onClick={() => void run(sync)}>
          同步
        </Button>
      ) : null}
      {failure !== '' ? (
        <span className="form-error" role="alert">
          {failure}
        </span>
      ) : null}
      {question != null ? (
        <ConfirmDialog
          title={k_titles[question]}
          text={text}
          confirmLabel="确认"
          onConfirm={() => run(() => action(question))}
          onClose={() => ask(null)}
        />
      ) : null}
    </div>
  );
}
