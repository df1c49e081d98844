import { describe, expect, it } from 'vitest';
import { mayPassOver, routeOf, type RealtimeEvent } from './routing';

const event = (kind: string, details: Record<string, unknown> = {}, id = '1'): RealtimeEvent => ({
  type: 'class-event',
  id,
  payload: { classId: 'c1', eventId: id, type: kind, payload: details },
});

describe('event routing', () => {
  it.each([
    ['call.updated', { delivery: { status: 'delivered' } }, 'patch-call', 'ignore'],
    ['call.updated', {}, 'calls', 'ignore'],
    ['call.created', {}, 'calls', 'incremental'],
    ['courseware.download_updated', {}, 'patch-download', 'ignore'],
    ['courseware.published', {}, 'courseware', 'incremental'],
    ['roster.updated', {}, 'roster', 'incremental'],
    ['learning_task.receipt', {}, 'learning-tasks', 'ignore'],
    ['learning_task.created', {}, 'learning-tasks', 'incremental'],
    ['pets.fed', {}, 'pets', 'pets'],
    ['class.renamed', {}, 'classes', 'incremental'],
    ['sync.wakeup', {}, 'full', 'incremental'],
    ['', {}, 'full', 'incremental'],
  ])('%s %j → teacher %s, classroom %s', (kind, details, teacher, classroom) => {
    expect(routeOf('teacher', event(kind, details))).toBe(teacher);
    expect(routeOf('classroom', event(kind, details))).toBe(classroom);
  });

  it('takes "sync-required" as a full sync whatever it carries', () => {
    const required: RealtimeEvent = { type: 'sync-required', id: '', payload: { type: 'call.updated' } };
    expect(routeOf('teacher', required)).toBe('full');
    expect(routeOf('classroom', required)).toBe('full');
  });
});

describe('continuity of a passed-over classroom event', () => {
  it.each([
    ['next cursor', '42', event('call.updated', {}, '43'), true],
    ['same cursor', '42', event('call.updated', {}, '42'), true],
    ['a gap', '42', event('call.updated', {}, '45'), false],
    ['empty cursor counts as 0', '', event('call.updated', {}, '1'), true],
    ['empty cursor, gap', '', event('call.updated', {}, '2'), false],
    ['non-digit event id', '42', event('call.updated', {}, 'x43'), false],
    ['recovery on the event', '42', { ...event('call.updated', {}, '43'), recovery: true }, false],
    ['recovery in the details', '42', event('call.updated', { recovery: false }, '43'), false],
    ['25-digit cursors', '1000000000000000000000000', event('call.updated', {}, '1000000000000000000000001'), true],
  ])('%s', (_name, cursor, item, passes) => {
    expect(mayPassOver(item, cursor)).toBe(passes);
  });
});
