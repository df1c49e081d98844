// Which realtime events make the learning tasks refresh. They see every event before the sync
// engine applies it; a classroom's own receipts and another class's events are passed over.
import { partsOf, type RealtimeEvent } from '../realtime/routing';

export function refreshesTasks(mode: 'teacher' | 'classroom', classId: string, event: RealtimeEvent): boolean {
  const { classId: eventClass, kind } = partsOf(event);
  if (eventClass !== '' && eventClass !== classId) return false;
  if (mode === 'classroom' && kind === 'learning_task.receipt') return false;
  return (
    kind.startsWith('learning_task.') ||
    kind.startsWith('class.') ||
    kind === 'sync.wakeup' ||
    event.recovery === true ||
    event.type === 'sync-required'
  );
}
