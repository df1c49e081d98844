// Message redaction: every technical text shown to users or kept in a diagnostic record goes
// through here, so no token, password or markup reaches the screen or a saved file. Screens take
// a failure's text through `shownFailure`, which also keeps a web page (a proxy's error page
// relayed as the reply's message) off the screen.
import { httpFailureMessage } from '../api/errors';

const k_input_limit = 4000;
const k_output_limit = 360;
const k_hidden = '[已隐藏]';
// The one table of what a secret is called and how its value is attached. A name matches as
// the end of a longer word too (accessToken, refresh_token, X-Api-Key, 管理密码, 班级恢复码);
// "_" and "-" may also come percent-encoded (access%5Ftoken), as in a logged query string. The
// Chinese names are those this system gives its own secrets: the administrator, join and
// account passwords all end in 密码, the class and account recovery codes in 恢复码.
const k_secret_names = [
  'password',
  'passwd',
  'pwd',
  'token',
  'secret',
  'authorization',
  'signature',
  'sig',
  'api[_-]?key',
  'private[_-]?key',
  'credentials?',
  'cookie',
  'recovery[_-]?code',
  '密码',
  '恢复码',
  '令牌',
  '密钥',
] as const;
// Separators as people and servers write them: the full-width forms of Chinese text and the
// percent-encoded forms of a query string included.
const k_secret_separators = [':', '=', '\uff1a', '\uff1d', '%3[Aa]', '%3[Dd]'] as const;

// A Latin letter of a name matches its full-width form too (ｐａｓｓｗｏｒｄ), as a Chinese input
// method types it. Letters inside a character class are left as they are.
function anyWidth(source: string): string {
  let out = '';
  let inClass = false;
  for (let at = 0; at < source.length; at += 1) {
    const char = source[at]!;
    if (char === '\\') {
      out += char + (source[at + 1] ?? '');
      at += 1;
    } else if (inClass) {
      inClass = char !== ']';
      out += char;
    } else if (char === '[') {
      inClass = true;
      out += char;
    } else if (/[A-Za-z]/.test(char)) {
      const forms = [char.toLowerCase(), char.toUpperCase()];
      out += `[${[...forms, ...forms.map((form) => String.fromCharCode(form.charCodeAt(0) + 0xfee0))].join('')}]`;
    } else {
      out += char;
    }
  }
  return out;
}

// Where a name may begin: not right after a letter, digit or "_" (full-width ones included).
const k_word_start = '(?<![A-Za-z0-9_\\uff10-\\uff19\\uff21-\\uff3a\\uff41-\\uff5a\\uff3f])';
// "_" and "-" inside a name, in either width, may also come percent-encoded.
const k_joiner = '(?:[_\\uff3f\\uff0d-]|%5[Ff]|%2[Dd])';
const k_names = anyWidth(k_secret_names.join('|').replaceAll('[_-]', k_joiner));
const k_separator = `(?:${k_secret_separators.join('|')})`;
const k_name_chars = `(?:[A-Za-z0-9_\\uff10-\\uff19\\uff21-\\uff3a\\uff41-\\uff5a\\uff3f\\uff0d-]|%5[Ff]|%2[Dd])`;
// A JSON key may also begin with Chinese text before the name ("管理密码").
const k_key_chars = `(?:${k_name_chars}|[\\u4e00-\\u9fff])`;
// A value: quoted (blanks and all, up to the closing quote or the end), else up to a blank,
// "&", "," or ";".
const k_value = `(?:"(?:[^"\\\\]|\\\\.)*"?|'(?:[^'\\\\]|\\\\.)*'?|[^\\s&,;]*)`;

// A JSON member whose key names a secret ("accessToken":"…", 'refresh_token': 12345): the
// word rule below needs the separator right after the word and so would miss the closing
// quote. Keys and values in double or single quotes, and bare values such as numbers.
const k_json_secret = new RegExp(
  `(["'])(${k_key_chars}*(?:${k_names}))\\1\\s*${k_separator}\\s*` +
    `(?:"(?:[^"\\\\]|\\\\.)*"?|'(?:[^'\\\\]|\\\\.)*'?|[^\\s,;&}\\]]+)`,
  'gi',
);
// The same member inside a JSON text that was itself quoted into a message
// ({\"accessToken\":\"…\"}, or escaped twice): the quote comes with one or more backslashes.
// Such a value may hold escaped quotes of its own, so it runs to the next quote of the same
// form that ends a member (",", "}" or "]" after it, blanks allowed, or the end of the text).
// A run of backslashes is taken whole from its first one, so a long run is scanned once.
const k_escaped_json_secret = new RegExp(
  `(?<!\\\\)((?:\\\\)+)(["'])(${k_key_chars}*(?:${k_names}))\\1\\2\\s*${k_separator}\\s*` +
    `(?:\\1\\2[^]*?(?:\\1\\2(?=\\s*[,}\\]]|$)|$)|[^\\s,;&}\\]\\\\]+)`,
  'gi',
);
// Digest credentials are a list of parameters (username="…", nonce="…", response="…"); all
// of them go.
const k_digest = new RegExp(
  `${k_word_start}${anyWidth('Digest')}\\s+[\\w-]+\\s*=\\s*(?:"[^"]*"?|[^\\s,]*)(?:\\s*,\\s*[\\w-]+\\s*=\\s*(?:"[^"]*"?|[^\\s,]*))*`,
  'gi',
);
// An authorization value of any scheme ("Authorization: Basic dXNlcjpwYXNz"): the word rule
// alone would hide only the scheme's name and leave the credential.
const k_authorization_value = new RegExp(
  `${k_word_start}(${anyWidth('authorization')})\\s*${k_separator}\\s*[A-Za-z][A-Za-z0-9-]*\\s+[^\\s&,;]+`,
  'gi',
);
// A cookie header carries several name=value pairs joined by "; ".
const k_cookie_value = new RegExp(`${k_word_start}(${anyWidth('(?:set-)?cookie')})\\s*${k_separator}\\s*[^\\s;,]+(?:;\\s*[^\\s;,]+)*`, 'gi');
// Blanks around the separator are taken too: "password: hunter2" must not keep the value. A
// match begins only where a word does, so a long run of letters is scanned once, not once
// from each of its letters.
const k_word_secret = new RegExp(`${k_word_start}(${k_name_chars}*(?:${k_names}))\\s*${k_separator}\\s*${k_value}`, 'gi');
// The scheme name is case-insensitive on the wire, so "bearer" hides its token as well, and
// "Bearer:x" is the same mistake written without a blank.
const k_bearer = new RegExp(`${k_word_start}${anyWidth('Bearer')}(?:\\s*${k_separator}\\s*|\\s+)[^\\s]+`, 'gi');
// "token abc123", the token scheme written without a header name: the word is common in
// prose ("token expired"), so only a value that looks like a credential (a digit in six or
// more token characters) is taken.
const k_token_scheme = new RegExp(`${k_word_start}${anyWidth('token')}\\s+(?=[A-Za-z0-9._~+/=-]*\\d)[A-Za-z0-9._~+/=-]{6,}`, 'gi');
// user:password@ in an address.
const k_address_credentials = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/@:]+:[^\s/@]*@/gi;
// A JSON Web Token on its own: a base64url header, which begins as every JSON object does
// ("eyJ"), then the payload and any further parts after dots.
const k_bare_jwt = /(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]*){0,3}/g;

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A bare token (it begins with one of the service's token prefixes) is hidden wherever it is.
function barePattern(prefixes: readonly string[]): RegExp | null {
  const usable = prefixes.filter((prefix) => prefix.length > 0).map(escapeForPattern);
  if (usable.length === 0) return null;
  return new RegExp(`(?<![A-Za-z0-9_])(?:${usable.join('|')})[A-Za-z0-9._~+/=-]*`, 'g');
}

const k_bare_token = barePattern(__ORVANE_TOKEN_PREFIXES__);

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
  if (k_bare_token !== null) text = text.replace(k_bare_token, k_hidden);
  text = text.replace(k_bare_jwt, k_hidden);
  text = text.replace(k_address_credentials, (_all, scheme: string) => `${scheme}${k_hidden}@`);
  text = text.replace(k_bearer, `Bearer ${k_hidden}`);
  text = text.replace(k_token_scheme, `token ${k_hidden}`);
  text = text.replace(k_digest, `Digest ${k_hidden}`);
  text = text.replace(
    k_escaped_json_secret,
    (_all, slashes: string, quote: string, key: string) => `${slashes}${quote}${key}${slashes}${quote}:${slashes}${quote}${k_hidden}${slashes}${quote}`,
  );
  text = text.replace(k_json_secret, (_all, quote: string, key: string) => `${quote}${key}${quote}:${quote}${k_hidden}${quote}`);
  text = text.replace(k_authorization_value, (_all, word: string) => `${word}=${k_hidden}`);
  text = text.replace(k_cookie_value, (_all, word: string) => `${word}=${k_hidden}`);
  text = text.replace(k_word_secret, (_all, word: string) => `${word}=${k_hidden}`);
  text = text.replace(/\s+/g, ' ').trim();
  return cutAt(text, k_output_limit);
}

// A failure with no text of its own that can be shown.
export const k_msg_failure_unreadable = '操作未完成，请稍后重试。';

// A reply that was a web page rather than the service's own error: a proxy or gateway in front
// of the service answering 502 with its HTML page. Its text says nothing a teacher can act on,
// and removing the tags would leave style sheets and scripts as words.
const k_html_document = /<(?:!doctype\s+html|html|head|body|title)(?=[\s>/])/i;
const k_markup_only = /^\s*<[a-z][^>]*>[^]*<\/[a-z][a-z0-9]*\s*>\s*$/i;

export function looksLikeHtml(text: string): boolean {
  const head = text.slice(0, k_input_limit);
  return k_html_document.test(head) || k_markup_only.test(head);
}

function replyStatusOf(failure: unknown): number {
  if (failure == null || typeof failure !== 'object') return 0;
  try {
    const status = (failure as { status?: unknown }).status;
    return typeof status === 'number' && Number.isInteger(status) && status >= 100 && status <= 599 ? status : 0;
  } catch {
    return 0;
  }
}

// The text a screen shows for a failure (an error, a rejection text, anything): redacted, a web
// page replaced by the reply's status, and the caller's own sentence when nothing is left, so a
// failure never shows as an empty toast.
export function shownFailure(failure: unknown, fallback = k_msg_failure_unreadable): string {
  if (looksLikeHtml(textOf(failure))) {
    const status = replyStatusOf(failure);
    if (status > 0) return httpFailureMessage(status);
    return fallback || k_msg_failure_unreadable;
  }
  return redactMessage(failure) || fallback;
}
