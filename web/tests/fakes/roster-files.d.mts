export interface Packed {
  readonly name: string;
  readonly data: Buffer;
  readonly size: number;
  readonly method: number;
}
export interface Part {
  readonly text?: string;
  readonly repeat?: { readonly text: string; readonly times: number };
}
export const k_mib: number;
export const k_sheet: string;
export const k_sheet_head: string;
export const k_sheet_tail: string;
export const k_shared_names: readonly string[];
export function deflated(name: string, parts: readonly Part[], declared?: number): Packed;
export function stored(name: string, data: Buffer | string): Packed;
export function archive(entries: readonly Packed[], sharing?: { of: string; names: readonly string[] }): Buffer;
export function workbook(sheet: Packed, extra?: readonly Packed[], sharing?: { of: string; names: readonly string[] }): Buffer;
export function oneCellSheet(declared?: number): Packed;
export function formattedSheet(declared?: number, megabytes?: number): Packed;
export function manyRowsSheet(thousands?: number): Packed;
export function nestedArchives(depth: number): Buffer;
export function fullPartsWorkbook(sizes: { sheet: number; strings: number; styles: number }): Buffer;
export function widestRoster(): Promise<Buffer>;
export function borderedRoster(): Promise<Buffer>;
