import { describe, expect, it } from 'vitest';
import { acceptDelivery, k_default_options, k_initial_intake, readSnapshot } from './intake';

const snap = (scope: string, petId?: string) => ({ scope, pet: petId ? { id: petId } : null, showToken: 't' });

describe('snapshot intake', () => {
  it('drops a lower sequence and lets an equal one win', () => {
    let intake = acceptDelivery(k_initial_intake, { sequence: 4, snapshot: snap('a', 'p1') });
    intake = acceptDelivery(intake, { sequence: 3, snapshot: snap('old') });
    expect(intake.snapshot?.scope).toBe('a');
    intake = acceptDelivery(intake, { sequence: 4, snapshot: snap('b', 'p2') });
    expect(intake).toMatchObject({ sequence: 4, snapshot: { scope: 'b', pet: { id: 'p2' } } });
    intake = acceptDelivery(intake, { sequence: 5, snapshot: null });
    expect(intake.snapshot).toBeNull();
  });

  it.each([null, undefined, { sequence: Number.NaN, snapshot: snap('x') }])('ignores %j', (delivery) => {
    expect(acceptDelivery(k_initial_intake, delivery as never)).toBe(k_initial_intake);
  });

  it('fills missing options and pets', () => {
    const read = readSnapshot({ scope: 's', pet: 'nope', showToken: 'k' });
    expect(read).toMatchObject({ pet: null, options: k_default_options });
    expect(readSnapshot({ scope: 's', options: { size: 'large', paused: true } })?.options).toEqual({
      size: 'large',
      paused: true,
      showNames: false,
    });
  });

  it.each([
    [1765700000123, '1765700000123'],
    [0, '0'],
    ['k', 'k'],
    [Number.NaN, ''],
    [null, ''],
    [{}, ''],
  ])('reads the show token %s as the text %s', (token, text) => {
    expect(readSnapshot({ scope: 's', showToken: token })?.showToken).toBe(text);
  });
});
