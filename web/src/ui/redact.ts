// Message redaction: every technical text shown to users or kept in a diagnostic record goes
// through here, so no token, password or markup reaches the screen or a saved file.

const k_input_limit = 4000;
const k_output_limit = 360;
const k_hidden = '[已隐藏]';
const k_secret_words = 'password|token|secret|authorization|signature';

// A JSON member whose key names a secret ("accessToken":"…", "refresh_token": "…"): the
// word rule below needs ":" or "=" right after the word and so would miss the closing quote.
const k_json_secret = new RegExp(`"([A-Za-z0-9_-]*(?:${k_secret_words}))"\\s*:\\s*"(?:[^"\\\\]|\\\\.)*"?`, 'gi');
// Blanks around the separator are taken too: "password: hunter2" must not keep the value.
const k_word_secret = new RegExp(`([A-Za-z0-9_-]*(?:${k_secret_words}))\\s*[:=]\\s*[^\\s&,;]*`, 'gi');

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value != null && typeof value === 'object') {
    try {
      const message = (value as { message?: unknown }).message;
      if (typeof message === 'string') return message;
    } catch {
      // A property that cannot be read counts as absent.
    }
  }
  return '';
}

function cutAt(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const code = text.charCodeAt(limit - 1);
  // Never leave half of a surrogate pair at the end.
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit);
}

export function redactMessage(value: unknown): string {
  let text = textOf(value).slice(0, k_input_limit);
  text = text.replace(/<[^>]*>/g, '');
  text = text.replace(/[\p{Cc}\p{Cf}]/gu, ' ');
  // The scheme name is case-insensitive on the wire, so "bearer" hides its token as well.
  text = text.replace(/\bBearer\s+[^\s]+/gi, `Bearer ${k_hidden}`);
  text = text.replace(k_json_secret, (_all, key: string) => `"${key}":"${k_hidden}"`);
  text = text.replace(k_word_secret, (_all, word: string) => `${word}=${k_hidden}`);
  text = text.replace(/\s+/g, ' ').trim();
  return cutAt(text, k_output_limit);
}
