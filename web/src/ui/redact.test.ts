import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/errors';
import { k_msg_failure_unreadable, redactMessage, shownFailure } from './redact';

describe('message redaction', () => {
  it.each([
    ['plain text stays', '课件下载中断，稍后可以继续。', '课件下载中断，稍后可以继续。'],
    ['markup is removed', '<b>失败</b><script>x</script>了', '失败x了'],
    ['control and format characters become blanks', 'a\u0000b\u200bc\u202ed', 'a b c d'],
    ['white space collapses and is trimmed', '  a \n\t b  ', 'a b'],
    ['a bearer token is hidden', 'Authorization failed for Bearer eyJhbGciOi.abc.def now', 'Authorization failed for Bearer [已隐藏] now'],
    ['a lower-case bearer token behind a header name', 'authorization: bearer abc.def', 'authorization=[已隐藏]'],
    ['a basic credential behind a header name', 'Authorization: Basic dXNlcjpwYXNz failed', 'Authorization=[已隐藏] failed'],
    ['a bearer token after a colon', 'sent Bearer:abc.def', 'sent Bearer [已隐藏]'],
    ['a full-width colon', '密码 password：hunter2 错误', '密码 password=[已隐藏] 错误'],
    ['single-quoted JSON keys', "{'accessToken': 'eyJ.x.y', 'name': '王'}", "{'accessToken':'[已隐藏]', 'name': '王'}"],
    ['numeric JSON values', '{"pin_token": 123456, "n": 1}', '{"pin_token":"[已隐藏]", "n": 1}'],
    ['a bare token of each configured prefix', 'got tat_a1 and (trt_b-2.c) and cdt_X=', 'got [已隐藏] and ([已隐藏]) and [已隐藏]'],
    ['a prefix inside a word is not a token', 'format_trt_x', 'format_trt_x'],
    ['password after a colon', 'login password: hunter2 rejected', 'login password=[已隐藏] rejected'],
    ['token in a query stops at &', 'GET /x?token=abc123&page=2', 'GET /x?token=[已隐藏]&page=2'],
    ['secret stops at a comma', 'SECRET=s3cr3t,next', 'SECRET=[已隐藏],next'],
    ['authorization stops at a semicolon', 'authorization=xyz;path=/', 'authorization=[已隐藏];path=/'],
    ['signature in any case', 'Signature:AbC==', 'Signature=[已隐藏]'],
    ['compound keys are hidden too', 'refresh_token=r1 accessToken=a1', 'refresh_token=[已隐藏] accessToken=[已隐藏]'],
    ['JSON-quoted secret keys', '{"accessToken":"eyJ.x.y","name":"王老师"}', '{"accessToken":"[已隐藏]","name":"王老师"}'],
    ['JSON keys with blanks and escapes', '{"refreshToken" : "a\\"b", "password": "p w"}', '{"refreshToken":"[已隐藏]", "password":"[已隐藏]"}'],
  ])('%s', (_name, input, output) => {
    expect(redactMessage(input)).toBe(output);
  });

  // Each secret name with each separator, around a value that must not show.
  const names = [
    'password', 'passwd', 'pwd', 'token', 'access_token', 'secret', 'signature', 'sig', 'api_key', 'apikey', 'X-Api-Key', 'private_key',
    'credential', 'credentials', 'authorization', 'recoveryCode', '管理密码', '加入密码', '恢复码', '账号恢复码', '令牌', '密钥', 'ｐａｓｓｗｏｒｄ', 'ＳＥＣＲＥＴ',
  ];
  const separators = ['=', ':', ': ', ' = ', '\uff1a', '\uff1d', '%3D', '%3a'];
  it.each(names.flatMap((name) => separators.map((separator) => [name, separator] as const)))(
    '%s with separator %j hides its value',
    (name, separator) => {
      const shown = redactMessage(`请求失败 ${name}${separator}Zq9Leak&next=1`);
      expect(shown).not.toContain('Zq9Leak');
      expect(shown).toBe(`请求失败 ${name}=[已隐藏]&next=1`);
    },
  );

  it.each([
    ['a percent-encoded name', 'GET /cb?access%5Ftoken%3DZq9Leak&x=1', 'GET /cb?access%5Ftoken=[已隐藏]&x=1'],
    ['a percent-encoded hyphen', 'x%2Dapi%2Dkey%3AZq9Leak', 'x%2Dapi%2Dkey=[已隐藏]'],
    ['a single-quoted value with blanks', "password='a b Zq9Leak' 登录失败", 'password=[已隐藏] 登录失败'],
    ['a double-quoted value with blanks', 'secret: "Zq9Leak two three" end', 'secret=[已隐藏] end'],
    ['an unterminated quote hides the rest', 'pwd="Zq9Leak and more', 'pwd=[已隐藏]'],
    ['a cookie header with several pairs', 'Cookie: sid=Zq9Leak; theme=dark; uid=7 rejected', 'Cookie=[已隐藏] rejected'],
    ['a set-cookie header', 'Set-Cookie: sid=Zq9Leak; Path=/; HttpOnly', 'Set-Cookie=[已隐藏]'],
    ['credentials in an address', 'fetch https://teacher:Zq9Leak@svc.example/v1 failed', 'fetch https://[已隐藏]@svc.example/v1 failed'],
    ['a user name alone in an address stays', 'https://svc.example/@name', 'https://svc.example/@name'],
    ['the token scheme', 'Authorization header was token Zq9Leak1', 'Authorization header was token [已隐藏]'],
    ['token in prose stays', 'the token expired at noon', 'the token expired at noon'],
    ['Chinese prose naming a secret stays', '恢复码或管理密码不正确，请检查后重试。', '恢复码或管理密码不正确，请检查后重试。'],
    [
      'a Digest authorization',
      'Authorization: Digest username="lin", realm="r", nonce="n1", uri="/v1", response="Zq9Leak0f", opaque="o" then',
      'Authorization=[已隐藏] then',
    ],
    ['Digest parameters on their own', 'sent Digest username="lin", response="Zq9Leak0f"', 'sent Digest [已隐藏]'],
    ['a private key in JSON', '{"private_key": "-----BEGIN Zq9Leak", "id": 1}', '{"private_key":"[已隐藏]", "id": 1}'],
    ['the administrator password by its Chinese name', '验证失败 管理密码：Zq9Leak 请重试', '验证失败 管理密码=[已隐藏] 请重试'],
    ['the recovery code by its Chinese name', '班级恢复码=Zq9Leak-7Q', '班级恢复码=[已隐藏]'],
    ['a recovery code line of a saved file', '保存失败：恢复码: Zq9LeakX7Q 班级号：100234', '保存失败：恢复码=[已隐藏] 班级号：100234'],
    ['a Chinese-named secret as a JSON key', '{"管理密码":"Zq9Leak","班级":"一班"}', '{"管理密码":"[已隐藏]","班级":"一班"}'],
    ['a recovery code by its English key', '{"recoveryCode": "Zq9Leak7Q"} recovery_code=Zq9Leak8', '{"recoveryCode":"[已隐藏]"} recovery_code=[已隐藏]'],
    [
      'a bare JWT',
      '校验失败 eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0MSJ9.Zq9LeakSig-_x 已拒绝',
      '校验失败 [已隐藏] 已拒绝',
    ],
    ['a bare JWT without a signature', 'got eyJhbGciOiJub25lIn0.eyJabcZq9Leak. end', 'got [已隐藏] end'],
    ['a JWT header alone is not a credential', 'header eyJhbGciOiJIUzI1NiJ9 only', 'header eyJhbGciOiJIUzI1NiJ9 only'],
    ['full-width letters in a secret name', 'ｐａｓｓｗｏｒｄ=Zq9Leak next', 'ｐａｓｓｗｏｒｄ=[已隐藏] next'],
    ['full-width capitals in a compound name', 'accessＴＯＫＥＮ：Zq9Leak', 'accessＴＯＫＥＮ=[已隐藏]'],
    ['full-width letters in a JSON key', '{"ｒｅｆｒｅｓｈ＿ｔｏｋｅｎ": "Zq9Leak"}', '{"ｒｅｆｒｅｓｈ＿ｔｏｋｅｎ":"[已隐藏]"}'],
    ['a full-width bearer scheme', 'sent Ｂｅａｒｅｒ Zq9Leak.x', 'sent Bearer [已隐藏]'],
    ['a full-width authorization header with its scheme', 'ａｕｔｈｏｒｉｚａｔｉｏｎ: Basic Zq9Leak', 'ａｕｔｈｏｒｉｚａｔｉｏｎ=[已隐藏]'],
  ])('%s', (_name, input, output) => {
    const shown = redactMessage(input);
    expect(shown).toBe(output);
    expect(shown).not.toContain('Zq9Leak');
  });

  it.each([
    ['an error', new Error('Bearer abc'), 'Bearer [已隐藏]'],
    ['an object with a message', { message: 'x' }, 'x'],
    ['a number', 42, ''],
    ['null', null, ''],
    ['an object without a message', { code: 'X' }, ''],
  ])('takes the text of %s', (_name, input, output) => {
    expect(redactMessage(input)).toBe(output);
  });

  it('survives an error whose message cannot be read', () => {
    const hostile = {
      get message(): string {
        throw new Error('no');
      },
    };
    expect(redactMessage(hostile)).toBe('');
  });

  it('never answers more than 360 characters and reads only the first 4000', () => {
    expect(redactMessage('字'.repeat(5000))).toHaveLength(360);
    expect(redactMessage(`${'a'.repeat(3990)} token=${'x'.repeat(20)}`)).not.toContain('xxxx');
    const tail = `${' '.repeat(3995)}Bearer SECRETVALUE`;
    expect(redactMessage(tail)).not.toContain('SECRETVALUE');
  });

  it('does not cut a character in half at the limit', () => {
    const text = `${'a'.repeat(359)}😀`;
    expect(redactMessage(text)).toBe('a'.repeat(359));
  });
});

describe('JSON quoted into a message', () => {
  it.each([
    ['an escaped access token', 'upstream said {\\"accessToken\\":\\"Zq9Leak.x\\",\\"name\\":\\"王\\"}', 'upstream said {\\"accessToken\\":\\"[已隐藏]\\",\\"name\\":\\"王\\"}'],
    ['blanks around the colon', '{\\"password\\" : \\"a b Zq9Leak\\"}', '{\\"password\\":\\"[已隐藏]\\"}'],
    ['each of the names', '{\\"token\\":\\"Zq9Leak1\\",\\"secret\\":\\"Zq9Leak2\\",\\"signature\\":\\"Zq9Leak3\\"}',
      '{\\"token\\":\\"[已隐藏]\\",\\"secret\\":\\"[已隐藏]\\",\\"signature\\":\\"[已隐藏]\\"}'],
    ['an authorization header in escaped JSON', '{\\"Authorization\\":\\"Zq9Leak\\"}', '{\\"Authorization\\":\\"[已隐藏]\\"}'],
    ['a value holding escaped quotes of its own', '{\\"password\\":\\"a\\\\\\"Zq9Leak\\",\\"n\\":1}', '{\\"password\\":\\"[已隐藏]\\",\\"n\\":1}'],
    ['an unterminated value hides the rest', '{\\"refresh_token\\":\\"Zq9Leak and more', '{\\"refresh_token\\":\\"[已隐藏]\\"'],
    ['a bare number', '{\\"pin_token\\":123456Zq9Leak,\\"n\\":1}', '{\\"pin_token\\":\\"[已隐藏]\\",\\"n\\":1}'],
    ['escaped twice', '{\\\\\\"accessToken\\\\\\":\\\\\\"Zq9Leak\\\\\\"}', '{\\\\\\"accessToken\\\\\\":\\\\\\"[已隐藏]\\\\\\"}'],
    ['single quotes escaped', "{\\'secret\\': \\'Zq9Leak\\'}", "{\\'secret\\':\\'[已隐藏]\\'}"],
    ['a Chinese-named secret', '{\\"管理密码\\":\\"Zq9Leak\\"}', '{\\"管理密码\\":\\"[已隐藏]\\"}'],
  ])('%s', (_name, input, output) => {
    const shown = redactMessage(input);
    expect(shown).toBe(output);
    expect(shown).not.toContain('Zq9Leak');
  });

  it('keeps members whose names are not secrets', () => {
    const text = '{\\"name\\":\\"王老师\\",\\"classId\\":\\"c1\\"}';
    expect(redactMessage(text)).toBe(text);
  });
});

describe('shown failure texts', () => {
  const proxyPage =
    '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>';
  const styledPage = '<!DOCTYPE html><html><head><style>body{color:red}</style><script>var t="x"</script></head><body>维护中</body></html>';
  const hostile = 'Internal error password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 end';

  it.each([
    ['a service error is redacted', new ApiError(hostile, { status: 500 }), '', 'Internal error password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] end'],
    ['a native rejection text is redacted', `保存失败 ${hostile}`, '', '保存失败 Internal error password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] end'],
    ['a proxy page shows the reply status', new ApiError(proxyPage, { status: 502 }), '兜底', '服务器暂时无法完成请求（HTTP 502）。'],
    ['a full document shows the reply status', new ApiError(styledPage, { status: 503 }), '', '服务器暂时无法完成请求（HTTP 503）。'],
    ['a page fragment shows the reply status', { message: '<h1>Gateway Timeout</h1>', status: 504 }, '', '服务器暂时无法完成请求（HTTP 504）。'],
    ['a page without a status shows the fallback', proxyPage, '同步失败，请稍后重试。', '同步失败，请稍后重试。'],
    ['a page without status or fallback', new Error(styledPage), '', k_msg_failure_unreadable],
    ['an empty text shows the fallback', new Error(''), '同步失败，请稍后重试。', '同步失败，请稍后重试。'],
    ['a text that is only a secret keeps its name', new Error('token=Zq9Leak'), 'x', 'token=[已隐藏]'],
    ['a sentence naming a tag is not a page', new Error('请在 <设置> 中重试'), '', '请在 中重试'],
    ['plain Chinese stays', '课件下载中断，稍后可以继续。', '', '课件下载中断，稍后可以继续。'],
    ['a status outside HTTP is not used', { message: proxyPage, status: 42 }, '兜底', '兜底'],
  ])('%s', (_name, failure, fallback, shown) => {
    const text = shownFailure(failure, fallback);
    expect(text).toBe(shown);
    expect(text).not.toContain('Zq9Leak');
    expect(text).not.toMatch(/[<>]/);
  });
});
