// The shared rule for a text field: not text fails, values are trimmed, a required blank and an
// over-long value fail naming the field. Lengths are counted as the page's inputs count them
// (UTF-16 code units).
export function textField(value: unknown, name: string, limit: number, required: boolean): string {
  if (value === undefined && !required) return '';
  if (typeof value !== 'string') throw new Error(`${name}格式不正确。`);
  const text = value.trim();
  if (required && text === '') throw new Error(`${name}不能为空。`);
  if (text.length > limit) throw new Error(`${name}不能超过 ${limit} 字。`);
  return text;
}
