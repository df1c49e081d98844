// Building request paths from values. Every value placed in a path or query is URL-encoded, so
// an id or cursor from a reply or a form can never reach another endpoint or add a parameter;
// values that a URL would still collapse ("", ".", "..") are refused before anything is sent.
import { ApiError, k_msg_invalid_path_value } from './errors';

export type PathValue = string | number;

// "%" itself is encoded, so only literal dots can form a dot segment here.
const k_dot_segment = /^\.{1,2}$/;

export function pathSegment(value: PathValue): string {
  const encoded = encodeURIComponent(String(value));
  if (encoded === '' || k_dot_segment.test(encoded)) throw new ApiError(k_msg_invalid_path_value);
  return encoded;
}

// A multi-segment name chosen by the caller, such as "activities/{id}/contribute".
export function pathSegments(value: string): string {
  return value.split('/').map(pathSegment).join('/');
}

export type QueryValue = string | number | null | undefined;

// "?a=1&b=2" from the entries that have a value, in the given order; "" when none has.
export function queryString(entries: readonly (readonly [string, QueryValue])[]): string {
  const parts = entries
    .filter((entry): entry is readonly [string, string | number] => entry[1] != null && entry[1] !== '')
    .map(([name, value]) => `${name}=${encodeURIComponent(String(value))}`);
  return parts.length === 0 ? '' : `?${parts.join('&')}`;
}
