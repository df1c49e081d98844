// The teaching tools' page (timetable, memos, plans), loaded on first use. Each tool's screen
// shows the cloud copy's status with the teacher's choices (the timetable on its schedule only).
import { TeachingSyncBar, type SyncQuestionTexts } from './framework/TeachingSyncBar';
import type { SyncStatus } from './framework/cloud-sync';
import { NotesPage } from './teaching/NotesPage';
import type { TeachingPageHost } from './teaching/page-host';
import { TimetablePage } from './teaching/TimetablePage';
import './TeachingTools.css';

export interface TeachingHost extends TeachingPageHost {
  readonly pluginId: string;
  readonly syncStatus: SyncStatus;
  readonly backupAvailable: boolean;
  readonly sync: () => Promise<unknown>;
  readonly resolveSync: (choice: 'local' | 'cloud') => Promise<unknown>;
  readonly restoreBackup: () => Promise<unknown>;
  readonly setEditing: (editing: boolean) => void;
}

const k_timetable_questions: SyncQuestionTexts = {
  keepLocal: '本机资料将覆盖云端版本。',
  useCloud: '云端资料将替换本机当前版本；替换前会保存本机备份。',
  restore: '本机备份将替换当前课表，并在联网后同步。',
};
const k_timetable_failure = '同步未完成，请重试。';

const k_notes_questions: SyncQuestionTexts = {
  keepLocal: '本机资料将覆盖云端版本，另一台电脑下次同步后会看到这份资料。',
  useCloud: '云端资料将替换本机当前版本；替换前会在本机保存一份备份。',
  restore: '备份将替换本机当前资料，并在联网后同步到教师账号。',
};
const k_notes_failure = '操作未完成，请稍后重试。';

export default function TeachingTools({ host }: { readonly host: unknown }) {
  const page = host as TeachingHost;
  const timetable = page.pluginId === 'teaching.timetable';
  const syncBar = (
    <TeachingSyncBar
      status={page.syncStatus}
      backupAvailable={page.backupAvailable}
      texts={timetable ? k_timetable_questions : k_notes_questions}
      failureText={timetable ? k_timetable_failure : k_notes_failure}
      sync={page.sync}
      resolveSync={page.resolveSync}
      restoreBackup={page.restoreBackup}
      setEditing={page.setEditing}
    />
  );
  return (
    <div className="teaching-tools-page" data-tool={page.pluginId}>
      {timetable ? (
        <TimetablePage host={page} syncBar={syncBar} />
      ) : (
        <NotesPage host={page} kind={page.pluginId === 'teaching.plans' ? 'plan' : 'memo'} syncBar={syncBar} />
      )}
    </div>
  );
}
