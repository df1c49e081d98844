import { describe, expect, it } from 'vitest';
import {
  ApiError,
  errorFromReply,
  retryAfterHeaderMs,
  transportError,
  k_code_network_error,
  k_code_request_cancelled,
  k_msg_cancelled,
  k_msg_network,
} from './errors';

const now = Date.parse('2026-03-02T08:00:00Z');

describe('the error built from a reply', () => {
  it.each([
    {
      name: 'error member with everything',
      body: { error: { code: 'CLASS_FULL', message: '班级已满。', requestId: 'r-body', details: { retryAfterSeconds: 3 } } },
      meta: { requestId: 'r-header', retryAfter: '10' },
      want: { message: '班级已满。', code: 'CLASS_FULL', requestId: 'r-body', retryAfterMs: 10_000 },
    },
    {
      name: 'details ask longer than the header',
      body: { error: { code: 'RATE_LIMITED', message: '请稍后。', details: { retryAfterSeconds: 12.5 } } },
      meta: { retryAfter: '2' },
      want: { message: '请稍后。', code: 'RATE_LIMITED', requestId: '', retryAfterMs: 12_500 },
    },
    {
      name: 'body without error member is the error itself',
      body: { code: 'BAD_INPUT', message: '输入有误。' },
      meta: { requestId: 'r-header' },
      want: { message: '输入有误。', code: 'BAD_INPUT', requestId: 'r-header', retryAfterMs: 0 },
    },
    {
      name: 'reply that was not JSON',
      body: { message: '<html>Bad Gateway</html>' },
      meta: {},
      want: { message: '<html>Bad Gateway</html>', code: 'REQUEST_FAILED', requestId: '', retryAfterMs: 0 },
    },
    {
      name: 'empty body',
      body: {},
      meta: {},
      want: { message: '服务器暂时无法完成请求（HTTP 503）。', code: 'REQUEST_FAILED', requestId: '', retryAfterMs: 0 },
    },
    {
      name: 'body that is not an object',
      body: 'plain',
      meta: { retryAfter: '1' },
      want: { message: '服务器暂时无法完成请求（HTTP 503）。', code: 'REQUEST_FAILED', requestId: '', retryAfterMs: 1000 },
    },
    {
      name: 'error member that is not an object reads the body',
      body: { error: 'nope', message: '外层消息。' },
      meta: {},
      want: { message: '外层消息。', code: 'REQUEST_FAILED', requestId: '', retryAfterMs: 0 },
    },
    {
      name: 'empty texts count as missing',
      body: { error: { code: '', message: '', requestId: '' } },
      meta: { requestId: '' },
      want: { message: '服务器暂时无法完成请求（HTTP 503）。', code: 'REQUEST_FAILED', requestId: '', retryAfterMs: 0 },
    },
    {
      name: 'negative or malformed retry advice is ignored',
      body: { error: { code: 'X', message: 'm', details: { retryAfterSeconds: -4 } } },
      meta: { retryAfter: 'soon' },
      want: { message: 'm', code: 'X', requestId: '', retryAfterMs: 0 },
    },
  ])('$name', ({ body, meta, want }) => {
    const error = errorFromReply(body, 503, meta, now);
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe('ApiError');
    expect(error.status).toBe(503);
    expect({
      message: error.message,
      code: error.code,
      requestId: error.requestId,
      retryAfterMs: error.retryAfterMs,
    }).toEqual(want);
  });

  it('keeps details as sent', () => {
    const details = { retryAfterSeconds: 1, fields: ['name'], nested: { a: [1, 2] } };
    expect(errorFromReply({ error: { details } }, 422, {}, now).details).toEqual(details);
    expect(errorFromReply({ error: {} }, 422, {}, now).details).toBeUndefined();
  });
});

describe('Retry-After header', () => {
  it.each([
    ['10', 10_000],
    [' 3 ', 3_000],
    ['1.5', 1_500],
    ['0', 0],
    ['Mon, 02 Mar 2026 08:00:30 GMT', 30_000],
    ['Mon, 02 Mar 2026 07:59:00 GMT', 0],
    ['-5', 0],
    ['', 0],
    ['later', 0],
    [null, 0],
  ])('%s gives %i ms', (header, ms) => {
    expect(retryAfterHeaderMs(header, now)).toBe(ms);
  });
});

describe('failures without a reply', () => {
  const aborted = new DOMException('aborted', 'AbortError');
  it.each([
    ['an aborted fetch', aborted, k_code_request_cancelled, k_msg_cancelled],
    ['a cancelled request', { code: 'REQUEST_CANCELLED', message: 'x' }, k_code_request_cancelled, k_msg_cancelled],
    ['the native event wait cancelled', 'EVENT_WAIT_CANCELLED', k_code_request_cancelled, k_msg_cancelled],
    ['an error saying so', new Error('EVENT_WAIT_CANCELLED'), k_code_request_cancelled, k_msg_cancelled],
    ['a text that only contains the word', 'EVENT_WAIT_CANCELLED later', k_code_network_error, k_msg_network],
    ['a refused connection', new TypeError('Failed to fetch'), k_code_network_error, k_msg_network],
    ['nothing at all', undefined, k_code_network_error, k_msg_network],
  ])('%s', (_name, failure, code, message) => {
    const error = transportError(failure);
    expect(error).toMatchObject({ code, message, status: 0 });
    expect(error.cause).toBe(failure);
  });
});
