// Call records for tests: a sent, live-looking call of class c1 unless the fields say otherwise.
import type { CallRecord } from '../data/service-records';

export function makeCall(fields: Partial<CallRecord> = {}): CallRecord {
  return {
    id: 'call-1',
    classId: 'c1',
    content: '请李明同学到办公室找张老师。',
    revision: undefined,
    expiresMinutes: 10,
    className: '一班',
    classNumber: '100234',
    students: [{ id: 's1', name: '李明', number: '3' }],
    teacherId: 't1',
    teacherName: '张老师',
    location: '办公室',
    speechRequested: false,
    createdAt: 0,
    expiresAt: null,
    scheduledAt: null,
    cancelledAt: null,
    arrivedAt: null,
    scheduleState: null,
    reason: null,
    receiverId: '',
    deliveredAt: null,
    displayedAt: null,
    ackAt: null,
    dismissedAt: null,
    spokenAt: null,
    audioStatus: 'not_requested',
    audioError: '',
    ...fields,
  };
}
