// The random picker's record of one class: its default, which a new class and a cleared tool
// start from.

export interface PickerDraw {
  readonly id: string;
  readonly at: number;
  readonly round: number;
  readonly students: readonly { readonly id: string; readonly name: string; readonly number: string }[];
}

export interface PickerRecord {
  readonly revision: number;
  readonly round: number;
  readonly count: number;
  readonly noRepeat: boolean;
  readonly voice: boolean;
  readonly excluded: readonly string[];
  readonly used: readonly string[];
  readonly history: readonly PickerDraw[];
  readonly last: PickerDraw | null;
}

export function defaultPickerRecord(): PickerRecord {
  return { revision: 0, round: 1, count: 1, noRepeat: true, voice: false, excluded: [], used: [], history: [], last: null };
}
