// The teacher's side of calls against the fake classroom service over HTTP: the compose dialog
// and the call history view on a real class store.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../api/client';
import type { AppObject } from '../app/app-object';
import { ClassStore } from '../data/class-store';
import type { SchoolState } from '../data/school-state';
import { mapCalls, mapRoster } from '../data/service-records';
import { beijingInputValue } from '../lib/beijing-time';
import { callDialog } from '../teacher/students/call-entry';
import { startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { CallsView } from './CallsView';
import { ComposeDialog, k_msg_compose_invalid } from './ComposeDialog';
import { k_msg_recall_roster_changed } from './rules';

let service: FakeClassroomService;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(() => service.close());
beforeEach(() => service.reset());

const k_class = { id: 'c1', name: '一班', number: '100234', subject: '数学', joinedAt: null };
const k_students = [
  { id: 's1', name: '李明', number: '3', group: '', active: true },
  { id: 's2', name: '王芳', number: '', group: '', active: true },
  { id: 's3', name: 'Lucy', number: '7', group: '', active: false },
];

function serviceCall(id: string, fields: Record<string, unknown> = {}) {
  const now = Date.now();
  return {
    id,
    classId: 'c1',
    content: `请李明同学到办公室。${id}`,
    students: [{ id: 's1', name: '李明', number: '3' }],
    teacher: { id: 't1', displayName: '张老师' },
    location: '办公室',
    speechRequested: true,
    createdAt: new Date(now - 60_000).toISOString(),
    expiresAt: new Date(now + 600_000).toISOString(),
    expiresMinutes: 10,
    deliveries: [],
    ...fields,
  };
}

function setup(options: { calls?: Record<string, unknown>[]; students?: typeof k_students; deletions?: { studentIds: string[]; callIds: string[] } } = {}) {
  const api = new ApiClient({ baseUrl: service.baseUrl });
  api.setCredentialKind('teacher');
  api.setToken('access');
  const roster = mapRoster({ revision: 4, students: options.students ?? k_students, privacyDeletions: options.deletions ?? null }, []);
  const initial: SchoolState = { schema: 1, rosters: { c1: roster }, calls: mapCalls((options.calls ?? []) as never, [k_class]) };
  const school = new ClassStore(
    { api, getMode: () => 'teacher', getClasses: () => [k_class], getClassroom: () => null, setFiles: () => {}, persist: () => {} },
    initial,
  );
  const app = {
    api,
    school,
    mode: 'teacher',
    view: 'calls',
    classes: [k_class],
    activeClassId: 'c1',
    profile: { id: 't1', teacherNumber: 'zhang01', name: '张老师', subject: '数学', callLocation: '二楼办公室' },
    online: true,
    runtime: { identityRevision: 1, authenticated: true },
    notify: vi.fn(),
    showModal: vi.fn(),
    setView: vi.fn(),
    setProfile: vi.fn(),
  } as unknown as AppObject;
  return { app, school };
}

const content = () => (screen.getByRole('textbox', { name: '呼叫通告内容' }) as HTMLTextAreaElement).value;

describe('compose dialog', () => {
  it('keeps one request id across a refused send and an edit, then sends and remembers the location', async () => {
    const { app } = setup();
    const onClose = vi.fn();
    render(<ComposeDialog app={app} payload={callDialog(k_class, ['s1', 's2']).payload} onClose={onClose} />);
    expect(content()).toBe('请李明（3号）、王芳同学到二楼办公室找张老师。');
    fireEvent.change(screen.getByLabelText('报到地点（选填）'), { target: { value: '' } });
    expect(content()).toBe('请李明（3号）、王芳同学到张老师处报到。');

    service.once('POST', '/teacher/classes/c1/calls', { status: 409, json: { error: { code: 'CALL_LIMIT', message: '呼叫过于频繁，请稍后重试。' } } });
    fireEvent.click(screen.getByRole('button', { name: '发送呼叫' }));
    await screen.findByText('呼叫过于频繁，请稍后重试。');
    expect(content()).toBe('请李明（3号）、王芳同学到张老师处报到。');

    fireEvent.change(screen.getByRole('textbox', { name: '呼叫通告内容' }), { target: { value: '请到操场集合。' } });
    service.once('POST', '/teacher/classes/c1/calls', { json: { call: serviceCall('new-call') } });
    fireEvent.click(screen.getByRole('button', { name: '发送呼叫' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());

    const [first, second] = service.requests;
    expect(second!.headers['idempotency-key']).toBe(first!.headers['idempotency-key']);
    expect(second!.json).toEqual({ studentIds: ['s1', 's2'], content: '请到操场集合。', location: '', speechRequested: true, expiresMinutes: 10 });
    expect(app.notify).toHaveBeenCalledWith('呼叫已发送，等待教室接收', 'success');
    expect(app.setView).toHaveBeenCalledWith('calls');
    const remember = vi.mocked(app.setProfile).mock.calls[0]![0] as (profile: object) => object;
    expect(remember({ id: 't1' })).toEqual({ id: 't1', callLocation: '' });
  });

  it('a student deactivated after selection makes the dialog invalid', () => {
    const { app } = setup();
    render(<ComposeDialog app={app} payload={callDialog(k_class, ['s1', 's3']).payload} onClose={() => {}} />);
    expect(screen.getByRole('alert').textContent).toBe(k_msg_compose_invalid);
    expect((screen.getByRole('button', { name: '发送呼叫' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a scheduled call: the current minute is refused, 30 days ahead is saved and announced', async () => {
    const { app } = setup();
    render(<ComposeDialog app={app} payload={callDialog(k_class, ['s1']).payload} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '定时呼叫' }));
    const input = screen.getByLabelText('预约时间（北京时间）');
    fireEvent.change(input, { target: { value: beijingInputValue(Date.now()) } });
    fireEvent.click(screen.getByRole('button', { name: '创建定时呼叫' }));
    await screen.findByText('请选择未来 30 天内的北京时间。');
    expect(service.requests).toHaveLength(0);

    const at = Math.floor((Date.now() + 2_592_000_000) / 60_000) * 60_000;
    fireEvent.change(input, { target: { value: beijingInputValue(at) } });
    service.once('POST', '/teacher/classes/c1/scheduled-calls', { json: { call: serviceCall('sch-1', { scheduleState: 'scheduled', revision: 1 }) } });
    service.on('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [] } });
    fireEvent.click(screen.getByRole('button', { name: '创建定时呼叫' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalled());
    expect(service.requests[0]!.json).toMatchObject({ scheduledAt: new Date(at).toISOString(), expiresMinutes: 10 });
    expect(vi.mocked(app.notify).mock.calls[0]![0]).toMatch(/^已预约，\d+\/\d+ \d\d:\d\d 呼叫（北京时间）$/);
    // The store's background reload of the class's calls ends inside this test.
    await waitFor(() => expect(service.requests.some((request) => request.method === 'GET')).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
});

describe('call history view', () => {
  it('search is case-sensitive and a filter keeps its state only', () => {
    const { app } = setup({
      calls: [serviceCall('a', { content: 'Lucy 到操场' }), serviceCall('b', { content: 'lucy 到教室', cancelledAt: new Date().toISOString() })],
    });
    render(<CallsView app={app} />);
    fireEvent.change(screen.getByRole('searchbox', { name: '搜索呼叫记录' }), { target: { value: 'Lucy' } });
    expect(screen.getAllByText(/到操场|到教室/).map((item) => item.textContent)).toEqual(['Lucy 到操场']);
    fireEvent.change(screen.getByRole('searchbox', { name: '搜索呼叫记录' }), { target: { value: '' } });
    fireEvent.change(screen.getByRole('combobox', { name: '筛选呼叫记录' }), { target: { value: 'cancelled' } });
    expect(screen.getAllByText(/到操场|到教室/).map((item) => item.textContent)).toEqual(['lucy 到教室']);
    fireEvent.change(screen.getByRole('combobox', { name: '筛选呼叫记录' }), { target: { value: 'arrived' } });
    screen.getByText('没有符合条件的记录');
    fireEvent.click(screen.getByRole('button', { name: '清除筛选' }));
    expect(screen.getAllByText(/到操场|到教室/)).toHaveLength(2);
  });

  it('a long history shows 50 records a page and a new search starts at the first page', () => {
    const calls = Array.from({ length: 120 }, (_, i) => serviceCall(`k${i}`, { content: i % 2 === 0 ? `偶数 ${i}` : `奇数 ${i}` }));
    const { app } = setup({ calls });
    const { container } = render(<CallsView app={app} />);
    const cards = () => container.querySelectorAll('.call-cards > li').length;
    expect(cards()).toBe(50);
    screen.getByText('第 1 / 3 页 · 共 120 项');
    // The pager's own buttons: naming every button of 50 cards for each query costs seconds.
    const next = () => within(screen.getByRole('navigation', { name: '呼叫记录分页' })).getByRole('button', { name: '下一页' });
    fireEvent.click(next());
    fireEvent.click(next());
    expect(cards()).toBe(20);
    fireEvent.change(screen.getByRole('searchbox', { name: '搜索呼叫记录' }), { target: { value: '偶数' } });
    screen.getByText('第 1 / 2 页 · 共 60 项');
    expect(cards()).toBe(50);
  });

  it('a scheduled record shows 待呼叫 and is cancelled with its revision', async () => {
    const scheduled = serviceCall('sch-1', { scheduleState: 'scheduled', revision: 2, scheduledAt: new Date(Date.now() + 3_600_000).toISOString() });
    const { app } = setup({ calls: [scheduled] });
    const { container } = render(<CallsView app={app} />);
    expect(container.querySelector('.call-card [data-state="scheduled"]')?.textContent).toBe('待呼叫');
    screen.getByText('1 位同学 · 有效 10 分钟 · 语音及文字');
    service.once('POST', '/teacher/classes/c1/scheduled-calls/sch-1/cancel', { json: { ok: true } });
    service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [{ ...scheduled, scheduleState: 'cancelled', revision: 3 }] } });
    fireEvent.click(screen.getByRole('button', { name: '取消预约' }));
    const dialog = await screen.findByRole('dialog', { name: '取消这次定时呼叫？' });
    fireEvent.click(within(dialog).getByRole('button', { name: '取消预约' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('预约已取消', 'success'));
    expect(service.requests[0]!.json).toEqual({ revision: 2 });
    expect(screen.queryByText('修改预约')).toBeNull();
  });

  it.each([
    ['an erased student', { studentIds: ['s1'], callIds: [] }, null],
    ['an erased call', { studentIds: [], callIds: ['a'] }, null],
    ['an unchanged roster', { studentIds: [], callIds: [] }, ['s1']],
  ])('re-call after reloading the roster: %s', async (_name, deletions, ids) => {
    const { app } = setup({ calls: [serviceCall('a', { displayedAt: null })] });
    render(<CallsView app={app} />);
    service.once('GET', '/teacher/classes/c1/roster', { json: { roster: { revision: 5, students: k_students, privacyDeletions: deletions } } });
    service.once('GET', '/teacher/classes/c1/roster/history', { json: { history: [] } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '再次呼叫李明' }));
    });
    await waitFor(() => expect(vi.mocked(app.notify).mock.calls.length + vi.mocked(app.showModal).mock.calls.length).toBe(1));
    if (ids == null) {
      expect(app.notify).toHaveBeenCalledWith(k_msg_recall_roster_changed);
      expect(app.showModal).not.toHaveBeenCalled();
    } else {
      expect(app.showModal).toHaveBeenCalledWith(callDialog(k_class, ids));
    }
  });
});
