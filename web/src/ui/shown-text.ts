// The one reader of a text field that a record keeps as the service sent it. A record keeps
// what came (so a later fix on the service side is seen as soon as it arrives), and a screen
// never trusts it: a field that is not text is shown as empty, or as the screen's own
// placeholder, instead of taking the whole screen down.

// A field kept as sent: text when the service keeps its word, anything else when it does not.
// Read it with `shownText` before showing, comparing or sending it on.
export type SentText = unknown;

export function shownText(value: SentText, placeholder = ''): string {
  return typeof value === 'string' ? value : placeholder;
}
