// The classroom notices' history: pages of the class's calls from the service, loaded first on
// entry and then on demand. A reply without a call list is a failure, never an empty history.
import type { ApiClient } from '../api/client';
import { isObject } from '../api/errors';
import { mapCalls, type CallRecord, type ClassRecord, type ServiceCall } from '../data/service-records';
import { k_call_history_limit } from '../api/client';

export const k_msg_history_unreadable = '课堂通知记录暂时无法读取。';

export interface HistoryPage {
  readonly calls: CallRecord[];
  readonly nextCursor: string | null;
}

export async function loadHistoryPage(
  api: Pick<ApiClient, 'classroomCallHistory'>,
  classInfo: ClassRecord,
  cursor: string | null,
): Promise<HistoryPage> {
  const reply = await api.classroomCallHistory(k_call_history_limit, cursor);
  if (!isObject(reply) || !Array.isArray(reply.calls)) throw new Error(k_msg_history_unreadable);
  const next = reply.nextCursor;
  // The classroom's own history: a record without a class id is the bound class's.
  const records = (reply.calls as unknown[])
    .filter(isObject)
    .map((call) => ({ ...call, classId: typeof call.classId === 'string' ? call.classId : classInfo.id }) as unknown as ServiceCall);
  const calls = mapCalls(records, [classInfo]).filter((call) => call.classId === classInfo.id);
  return { calls, nextCursor: typeof next === 'string' && next !== '' ? next : null };
}
