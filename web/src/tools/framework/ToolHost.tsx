// The tool host: shows the open tool's page with the host object it needs, or the state that
// keeps it from running, tried in a fixed order. A rendering failure inside the page is held by
// an error boundary around it; the rest of the interface keeps running.
import { Component, useContext, useEffect, useState, type ErrorInfo, type ReactNode } from 'react';
import type { AppObject } from '../../app/app-object';
import { LazyModulesContext } from '../../app/lazy-modules';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/EmptyState';
import { allowedIn, catalogEntry, isTeachingTool, k_tool_random_picker, k_tool_timer, modeWord, type CatalogEntry } from './catalog';
import { loadToolPage, type ToolPage } from './pages';
import type { Plugins } from './plugins';
import { rosterOfClass } from './usePlugins';
import { rosterStudents } from '../../data/school-state';

export const k_teaching_sync_interval_ms = 120_000;

class PageBoundary extends Component<{ readonly onBack: () => void; readonly children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.warn('tool page failed', error.message, info.componentStack?.split('\n')[1]?.trim() ?? '');
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <EmptyState
        icon="triangle-alert"
        title="这个工具暂时无法运行"
        description="可以返回工具中心重新打开，课件库和其他功能仍可使用。"
        action={<Button onClick={this.props.onBack}>返回工具中心</Button>}
      />
    );
  }
}

function HostState({ app, title, text, action }: { readonly app: AppObject; readonly title: string; readonly text: string; readonly action?: ReactNode }) {
  return (
    <div className="tool-host-state">
      <Button variant="ghost" icon="arrow-left" onClick={() => app.setActiveTool(null)}>
        返回{modeWord(app.mode)}
      </Button>
      <EmptyState icon="blocks" title={title} description={text} action={action} />
    </div>
  );
}

export function buildHost(app: AppObject, entry: CatalogEntry): unknown {
  const plugins = app.plugins as Plugins;
  const close = () => app.setActiveTool(null);
  const currentClass = plugins.currentClass;
  if (entry.scope === 'personal') {
    const id = entry.id;
    return {
      setEditing: app.setEditing,
      pluginId: id,
      teacherName: app.profile.name,
      defaultSubject: app.profile.subject,
      subjects: app.subjects,
      classes: app.classes.map((item) => ({ id: item.id, name: item.name })),
      data: plugins.teachingData(id),
      remote: app.remote,
      syncStatus: plugins.teachingSyncStatus(id),
      backupAvailable: plugins.teachingBackupAvailable(id),
      sync: () => plugins.syncTeaching(id),
      resolveSync: (choice: string) => plugins.resolveTeachingConflict(id, choice),
      restoreBackup: () => plugins.restoreTeachingBackup(id),
      change: (revision: number, operation: string, payload?: unknown) => plugins.changeTeaching(id, revision, operation, payload),
      close,
    };
  }
  if (entry.id === k_tool_timer) {
    return {
      classInfo: { id: currentClass?.id ?? '', name: currentClass?.name ?? '' },
      countdown: plugins.countdown,
      change: (revision: number, operation: string, payload?: unknown) => plugins.changeCountdown(revision, operation, payload),
      close,
    };
  }
  if (entry.id === k_tool_random_picker) {
    const classId = currentClass?.id ?? '';
    return {
      classInfo: { id: classId, name: currentClass?.name ?? '', number: currentClass?.number ?? '' },
      mode: app.mode,
      roster: rosterOfClass(rosterStudents(app.school.getSnapshot(), classId)),
      activity: plugins.activity(entry.id),
      close,
      notify: app.notify,
      update: (revision: number, patch: unknown) => plugins.changeActivity(entry.id, 'settings', revision, patch, classId),
      draw: (revision: number) => plugins.changeActivity(entry.id, 'draw', revision, undefined, classId),
      reset: (revision: number) => plugins.changeActivity(entry.id, 'round', revision, undefined, classId),
    };
  }
  return { app, close };
}

type Loading = { readonly status: 'loading' } | { readonly status: 'failed' } | { readonly status: 'ready'; readonly Page: ToolPage };

function LoadedPage({ app, entry }: { readonly app: AppObject; readonly entry: CatalogEntry }) {
  const modules = useContext(LazyModulesContext);
  const [attempt, setAttempt] = useState(0);
  const [loading, setLoading] = useState<Loading>({ status: 'loading' });
  const mode = app.mode;
  useEffect(() => {
    let live = true;
    setLoading({ status: 'loading' });
    loadToolPage(entry.id, mode, modules).then(
      (Page) => live && setLoading({ status: 'ready', Page }),
      () => live && setLoading({ status: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [entry.id, mode, modules, attempt]);

  const plugins = app.plugins as Plugins;
  const teaching = isTeachingTool(entry.id) && mode === 'teacher' && app.runtime.authenticated;
  const sync = plugins.syncTeaching;
  useEffect(() => {
    if (!teaching) return;
    const run = () => void sync(entry.id);
    run();
    const timer = setInterval(run, k_teaching_sync_interval_ms);
    window.addEventListener('online', run);
    window.addEventListener('focus', run);
    return () => {
      clearInterval(timer);
      window.removeEventListener('online', run);
      window.removeEventListener('focus', run);
    };
    // The sync operation is rebuilt each render; the tool and the teacher decide the schedule.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [teaching, entry.id]);

  if (loading.status === 'failed') {
    return <HostState app={app} title="工具未能加载" text="工具组件加载失败，请重试。" action={<Button onClick={() => setAttempt((n) => n + 1)}>重新加载</Button>} />;
  }
  if (loading.status === 'loading') {
    return (
      <div className="tool-host-loading" role="status">
        正在准备{entry.name}…
      </div>
    );
  }
  const { Page } = loading;
  return (
    <PageBoundary onBack={() => app.setActiveTool(null)}>
      <Page host={buildHost(app, entry)} />
    </PageBoundary>
  );
}

export function ToolHost({ app, toolId }: { readonly app: AppObject; readonly toolId: string }) {
  const plugins = app.plugins as Plugins;
  const entry = catalogEntry(toolId);
  if (entry == null || !allowedIn(entry, app.mode)) {
    const text = app.mode === 'teacher' ? '课堂互动请在教室端使用；教师端提供个人教学工具。' : '个人备课与安排请在教师端的教学工具中使用。';
    return <HostState app={app} title="当前身份不能使用这个工具" text={text} />;
  }
  const record = plugins.installed[entry.id];
  if (!entry.available || record == null || record.enabled !== true) {
    return <HostState app={app} title={record != null && record.enabled !== true ? '插件已停用' : '插件尚未安装'} text="回到工具中心即可查看安装或启用方式。" />;
  }
  if (entry.scope === 'classroom' && plugins.currentClass == null) {
    return <HostState app={app} title="教室尚未绑定班级" text="请先完成教室绑定，再使用本班课堂工具。" />;
  }
  const owner = entry.scope === 'personal' ? `teacher:${app.profile.id}` : `class:${plugins.currentClass?.id ?? ''}`;
  return <LoadedPage key={`${app.mode}|${entry.id}|${owner}`} app={app} entry={entry} />;
}
