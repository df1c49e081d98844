// The join dialog in the application root, against the fake classroom service over HTTP.
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../api/client';
import { serviceError, startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { createFakeNative } from '../../tests/fakes/fake-native.mjs';
import { AppRoot } from '../app/AppRoot';
import { createRegistry } from '../app/registry';
import { buildRuntime } from '../identity/runtime';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { register } from './register';
import { shownText } from '../ui/shown-text';

let service: FakeClassroomService;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(() => service.close());
beforeEach(() => {
  localStorage.clear();
  service.reset();
});
afterEach(() => removeIpc());

const teacher = { id: 't1', displayName: '王老师', defaultSubject: '语文' };

async function signedInRoot() {
  const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.state.tokens = { 'teacher-refresh': 'r1' };
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  native.installInto(new FakeIpc()).install();
  service.once('POST', '/auth/refresh', {
    json: { session: { id: 's1', accountId: 'a1', accessToken: 'tok', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() }, teacher },
  });
  service.once('GET', '/teacher/bootstrap', { json: { teacher, classes: [], groups: [] } });
  const runtime = await buildRuntime({ api: new ApiClient({ baseUrl: service.baseUrl }) });
  expect(runtime.authenticated).toBe(true);
  const registry = createRegistry();
  register(registry);
  registry.view('teacher', ['teacher'], ({ app }) => <p className="shown-class">{shownText(app.classes.find((item) => item.id === app.activeClassId)?.name)}</p>);
  render(<AppRoot runtime={runtime} registry={registry} />);
}

describe('join dialog', () => {
  it('shows a wrong password under its field, repeats an unchanged retry with the same key, then enters the class', async () => {
    await signedInRoot();
    const user = userEvent.setup();
    await user.click(screen.getByText('加入班级'));
    // The dialog is a lazily loaded screen: it shows once its module is in.
    await screen.findByText('确认加入');
    await user.type(screen.getByPlaceholderText('请输入班级号'), '100 234');
    await user.type(screen.getByPlaceholderText('请输入教师加入密码'), 'secret');
    service.once('POST', '/teacher/classes/join', serviceError(403, 'JOIN_PASSWORD_INCORRECT', '教师加入密码不正确。'));
    await user.click(screen.getByText('确认加入'));
    const error = await screen.findByText('教师加入密码不正确。');
    expect(error.closest('.field')?.querySelector('input')?.getAttribute('placeholder')).toBe('请输入教师加入密码');

    service.once('POST', '/teacher/classes/join', { json: { class: { id: 'c1', name: '三年一班', number: '100234' }, membership: { subject: '语文', joinedAt: '2026-09-01T00:00:00Z' } } });
    for (const path of ['/teacher/classes/c1/roster', '/teacher/classes/c1/roster/history', '/teacher/classes/c1/calls?limit=100', '/teacher/classes/c1/courseware']) {
      service.once('GET', path, { json: {} });
    }
    await user.click(screen.getByText('确认加入'));
    await screen.findByText('已加入班级');
    const joins = service.requests.filter((request) => request.path === '/teacher/classes/join');
    expect(joins).toHaveLength(2);
    expect(joins[0]?.json).toEqual({ classNumber: '100234', joinPassword: 'secret', subject: '语文' });
    expect(joins[1]?.headers['idempotency-key']).toBe(joins[0]?.headers['idempotency-key']);

    await user.click(screen.getByText('进入班级'));
    await waitFor(() => expect(document.querySelector('.shown-class')?.textContent).toBe('三年一班'));
  });

  it('a changed input draws a new key; empty fields stop before any request', async () => {
    await signedInRoot();
    const user = userEvent.setup();
    await user.click(screen.getByText('加入班级'));
    await screen.findByText('确认加入');
    await user.click(screen.getByText('确认加入'));
    expect(screen.getByText('请输入班级号')).toBeTruthy();
    expect(screen.getByText('请输入教师加入密码')).toBeTruthy();
    expect(service.requests.some((request) => request.path === '/teacher/classes/join')).toBe(false);

    await user.type(screen.getByPlaceholderText('请输入班级号'), '1');
    await user.type(screen.getByPlaceholderText('请输入教师加入密码'), 'p');
    service.on('POST', '/teacher/classes/join', serviceError(404, 'CLASS_NOT_FOUND', '班级不存在。'));
    await user.click(screen.getByText('确认加入'));
    await screen.findByText('班级不存在。');
    await user.type(screen.getByPlaceholderText('请输入班级号'), '2');
    await user.click(screen.getByText('确认加入'));
    await waitFor(() => expect(service.requests.filter((request) => request.path === '/teacher/classes/join')).toHaveLength(2));
    const [first, second] = service.requests.filter((request) => request.path === '/teacher/classes/join');
    expect(second?.headers['idempotency-key']).not.toBe(first?.headers['idempotency-key']);
  });

  const proxyPage = '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n';
  it.each([
    [
      'a 500 whose message carries secrets',
      serviceError(500, 'INTERNAL', '加入失败 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 {\\"accessToken\\":\\"Zq9Leak4\\"}'),
      '加入失败 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] {\\"accessToken\\":\\"[已隐藏]\\"}',
    ],
    ['a proxy page', { status: 502, headers: { 'content-type': 'text/html' }, text: proxyPage }, '服务器暂时无法完成请求（HTTP 502）。'],
  ])('shows %s without its secrets or markup', async (_name, reply, shown) => {
    await signedInRoot();
    const user = userEvent.setup();
    await user.click(screen.getByText('加入班级'));
    await screen.findByText('确认加入');
    await user.type(screen.getByPlaceholderText('请输入班级号'), '100234');
    await user.type(screen.getByPlaceholderText('请输入教师加入密码'), 'p');
    service.once('POST', '/teacher/classes/join', reply);
    await user.click(screen.getByText('确认加入'));
    await screen.findByText(shown);
    expect(document.body.textContent).not.toMatch(/Zq9Leak|<\/?[a-z]+>|Bad Gateway/);
  });
});
