// The one reader of a text field that a record keeps as the service sent it. A record keeps
// what came (so a later fix on the service side is seen as soon as it arrives), and a screen
// never trusts it: a finite number is shown as its text, and any other field that is not text
// is shown as empty, or as the screen's own placeholder, instead of taking the whole screen down.

// A field kept as sent: text when the service keeps its word, anything else when it does not.
// Read it with `shownText` before showing, comparing or sending it on.
export type SentText = unknown;

export function shownText(value: SentText, placeholder = ''): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return placeholder;
}

// Stands for a bound class whose name cannot be read: it says which class is meant without
// saying anything about the binding itself.
export const k_class_name_unread = '当前班级';

// Where a grave step asks for the class name to be typed and the name cannot be read: nothing
// typed can match it, and the field says why.
export const k_name_check_unread = '无法读取班级名称，暂时不能确认';

// A typed class name confirms only a name that is there: an empty one never matches.
export function typedNameMatches(typed: string, name: string): boolean {
  return name !== '' && typed === name;
}
