import { describe, expect, it } from 'vitest';
import { optionPatch, realtimeReaction } from './usePetsFeature';

const classEvent = (type: string, extra: Record<string, unknown> = {}) => ({ type: 'class-event', id: '9', payload: { classId: 'c1', type, payload: {} }, ...extra });

describe('realtime reactions', () => {
  it.each([
    ['roster.updated', classEvent('roster.updated'), true, true],
    ['class.renamed', classEvent('class.renamed'), true, true],
    ['pets.fed', classEvent('pets.fed'), false, true],
    ['sync.wakeup', classEvent('sync.wakeup'), false, true],
    ['a recovery', classEvent('call.updated', { recovery: true }), false, true],
    ['a sync-required notice', { type: 'sync-required', id: '', payload: null }, false, true],
    ['a call', classEvent('call.updated'), false, false],
    ['courseware', classEvent('courseware.published'), false, false],
  ])('%s', (_name, event, clear, refresh) => {
    expect(realtimeReaction(event)).toEqual({ clear, refresh });
  });
});

describe('options asked for by the pet window', () => {
  it('keeps only known options with their own values', () => {
    expect(optionPatch({ size: 'large', paused: true, metric: 'weekly', enabled: 'yes', extra: 1, showNames: false })).toEqual({
      size: 'large',
      paused: true,
      metric: 'weekly',
      showNames: false,
    });
    expect(optionPatch({ size: 'huge', metric: 'best' })).toEqual({});
    expect(optionPatch(null)).toEqual({});
    expect(optionPatch(['size'])).toEqual({});
  });
});
