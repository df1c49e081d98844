// The tool host's states in their order, the host object a page receives, and the management
// dialog's checks before it acts.
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppObject } from '../../app/app-object';
import { LazyModulesContext, type LazyModules } from '../../app/lazy-modules';
import type { Mode } from '../../frame/views';
import { removeIpc } from '../../testing/fake-ipc';
import { k_tools_document_key } from './document';
import { ManageDialog } from './ManageDialog';
import { createPlugins } from './plugins';
import { protectedFixture } from './test-fixtures';
import { ToolHost } from './ToolHost';

afterEach(() => removeIpc());

interface AppOptions {
  readonly mode: Mode;
  readonly classId?: string | null;
  readonly document?: unknown;
}

async function appWith({ mode, classId = 'c1', document }: AppOptions) {
  const fixture = await protectedFixture();
  if (document !== undefined) fixture.storage.setItem(k_tools_document_key, JSON.stringify(document));
  const verify = vi.fn(() => Promise.resolve({}));
  const plugins = createPlugins(fixture.store.read(), {
    store: fixture.store,
    sync: null,
    rules: {},
    mode,
    teacherId: mode === 'teacher' ? 't1' : '',
    currentClass: classId == null ? null : { id: classId, name: '一班', number: '100234' },
    classes: [],
    roster: () => [],
    now: () => 1,
    confirmAdmin: async (password) => {
      if (password === '') throw new Error('教室管理密码不正确。');
      await verify();
    },
    notify: () => {},
  });
  const app = {
    mode,
    plugins,
    profile: { id: 't1', teacherNumber: '', name: '王老师', subject: '数学' },
    classes: [],
    remote: true,
    runtime: { authenticated: true },
    school: { getSnapshot: () => ({ schema: 1, rosters: {}, calls: [] }) },
    setActiveTool: vi.fn(),
    setView: vi.fn(),
    setEditing: vi.fn(),
    notify: vi.fn(),
    subjects: null,
  } as unknown as AppObject;
  return { app, fixture, verify };
}

const installed = (kind: string, tool: string, enabled = true) => ({
  schema: 1,
  devices: { [kind]: { [tool]: { version: '1.0.0', enabled, installedAt: 1 } } },
  preferences: {},
  activities: {},
  teachingSync: {},
});

function modules(page: (props: { host: unknown }) => unknown): LazyModules {
  const load = () => Promise.resolve({ default: page as never });
  return { toolPages: { RandomPicker: load, Countdown: load, LearningTasks: load, Pets: load, TeachingTools: load }, spreadsheet: () => Promise.resolve(null) };
}

describe('the tool host', () => {
  it.each([
    { name: 'a teacher tool on the classroom computer', mode: 'classroom' as Mode, tool: 'teaching.memos', title: '当前身份不能使用这个工具', text: '个人备课与安排请在教师端的教学工具中使用。' },
    { name: 'a classroom tool on a teacher computer', mode: 'teacher' as Mode, tool: 'classroom.timer', title: '当前身份不能使用这个工具', text: '课堂互动请在教室端使用；教师端提供个人教学工具。' },
    { name: 'a tool not installed', mode: 'classroom' as Mode, tool: 'classroom.timer', title: '插件尚未安装', text: '回到工具中心即可查看安装或启用方式。' },
    {
      name: 'a disabled tool',
      mode: 'classroom' as Mode,
      tool: 'classroom.timer',
      document: installed('classroom-device', 'classroom.timer', false),
      title: '插件已停用',
      text: '回到工具中心即可查看安装或启用方式。',
    },
    { name: 'a class tool without a class', mode: 'classroom' as Mode, tool: 'classroom.pets', classId: null, title: '教室尚未绑定班级', text: '请先完成教室绑定，再使用本班课堂工具。' },
  ])('shows $name', async ({ mode, tool, document, classId, title, text }) => {
    const { app } = await appWith({ mode, document, classId });
    const page = vi.fn(() => null);
    render(
      <LazyModulesContext.Provider value={modules(page)}>
        <ToolHost app={app} toolId={tool} />
      </LazyModulesContext.Provider>,
    );
    screen.getByText(title);
    screen.getByText(text);
    await userEvent.setup().click(screen.getByRole('button', { name: `返回${mode === 'teacher' ? '教学工具' : '课堂工具'}` }));
    expect(app.setActiveTool).toHaveBeenCalledWith(null);
    expect(page).not.toHaveBeenCalled();
  });

  it("hands the countdown page its class, record and change, and contains a page's failure", async () => {
    const { app } = await appWith({ mode: 'classroom', document: installed('classroom-device', 'classroom.timer') });
    let seen: Record<string, unknown> = {};
    const page = ({ host }: { host: unknown }) => {
      seen = host as Record<string, unknown>;
      return <p>计时页面</p>;
    };
    const view = render(
      <LazyModulesContext.Provider value={modules(page)}>
        <ToolHost app={app} toolId="classroom.timer" />
      </LazyModulesContext.Provider>,
    );
    await screen.findByText('计时页面');
    expect(seen.classInfo).toEqual({ id: 'c1', name: '一班' });
    expect(seen.countdown).toMatchObject({ phase: 'idle', durationSeconds: 300 });
    expect(Object.keys(seen).sort()).toEqual(['change', 'classInfo', 'close', 'countdown']);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = () => {
      throw new Error('broken');
    };
    view.rerender(
      <LazyModulesContext.Provider value={modules(broken)}>
        <ToolHost app={app} toolId="classroom.pets" />
      </LazyModulesContext.Provider>,
    );
    await screen.findByText('这个工具暂时无法运行');
    await userEvent.setup().click(screen.getByRole('button', { name: '返回工具中心' }));
    expect(app.setActiveTool).toHaveBeenCalledWith(null);
  });
});

describe('the management dialog', () => {
  it('asks for the classroom password for a disable and sends nothing without one', async () => {
    const { app, verify, fixture } = await appWith({ mode: 'classroom', document: installed('classroom-device', 'classroom.timer') });
    render(<ManageDialog app={app} target={{ toolId: 'classroom.timer', operation: 'disable' }} onTarget={() => {}} onInstalled={() => {}} onClose={() => {}} />);
    screen.getByText('停用、启用、卸载和清除数据需要验证，安装和日常使用无需输入。');
    await userEvent.setup().click(screen.getByRole('button', { name: '停用插件' }));
    await screen.findByText('教室管理密码不正确。');
    expect(verify).not.toHaveBeenCalled();
    expect(fixture.store.read().devices['classroom-device']).toMatchObject({ 'classroom.timer': { enabled: true } });
  });

  it('clears only after the tool name is typed exactly', async () => {
    const { app, fixture } = await appWith({ mode: 'teacher', document: installed('teacher-device', 'teaching.memos') });
    const onClose = vi.fn();
    render(<ManageDialog app={app} target={{ toolId: 'teaching.memos', operation: 'clear' }} onTarget={() => {}} onInstalled={() => {}} onClose={onClose} />);
    screen.getByText('清除当前教师在本机保存的全部教学备忘录资料，不能撤销。其他工具、其他教师与教室数据不受影响。');
    const user = userEvent.setup();
    const action = screen.getByRole('button', { name: '清除插件数据' });
    await user.type(screen.getByLabelText('输入“教学备忘录”确认清除'), '教学备忘');
    expect((action as HTMLButtonElement).disabled).toBe(true);
    await user.type(screen.getByLabelText('输入“教学备忘录”确认清除'), '录');
    await user.click(action);
    expect(onClose).toHaveBeenCalled();
    expect(app.notify).toHaveBeenCalledWith('清除插件数据成功', 'success');
    expect(fixture.store.read().activities['teaching.memos']).toEqual({ [JSON.stringify(['teacher-device', 't1'])]: { revision: 1, items: [] } });
  });
});
