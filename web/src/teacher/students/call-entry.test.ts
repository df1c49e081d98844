import { describe, expect, it } from 'vitest';
import { callDialog, k_call_dialog, readCallDialogPayload } from './call-entry';

const k_class = { id: 'c1', name: '一班', number: '100234', subject: '数学', joinedAt: null };

describe('call dialog payload', () => {
  it('round-trips the class and a copy of the chosen ids', () => {
    const ids = ['s1', 's2'];
    const modal = callDialog(k_class, ids);
    ids.push('s3');
    expect(modal.type).toBe(k_call_dialog);
    expect(readCallDialogPayload(modal.payload)).toEqual({ classInfo: k_class, studentIds: ['s1', 's2'] });
  });

  it.each([
    ['nothing', undefined],
    ['no class', { studentIds: [] }],
    ['ids not a list', { classInfo: k_class, studentIds: 's1' }],
    ['an id not text', { classInfo: k_class, studentIds: [1] }],
  ])('refuses %s', (_name, payload) => {
    expect(readCallDialogPayload(payload)).toBeNull();
  });
});
