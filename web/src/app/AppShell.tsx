// The shell over the frame: sidebar, top bar and the content area with the registered page of
// the current view. A view nobody registered yet shows the frame alone; an open set-up step
// shows the registered set-up module instead of the frame. Registered screens may be lazy
// (lazy-screen.ts): each sits in its own Suspense boundary, so a screen still loading leaves
// the rest of the frame in place. The boundary of a view or dialog is a new one for each view
// or dialog: the one before unmounts as it always did, instead of staying hidden behind the
// loading one (hidden, it would still hear the scroll events of the emptied page).
import type { SchoolState } from '../data/school-state';
import { HelpDialog } from '../frame/HelpDialog';
import { IdentityDialog } from '../frame/IdentityDialog';
import { Notice, ShellContent } from '../frame/ShellContent';
import { Sidebar } from '../frame/Sidebar';
import { TopBar, type ConnectionState } from '../frame/TopBar';
import { k_class_name_unread, shownText } from '../ui/shown-text';
import { useNow } from '../ui/useNow';
import type { AppObject, NoticeKind } from './app-object';
import { viewFor, type Registry } from './registry';
import type { PresenceWiring, ToolsWiring } from './wiring';
import { Suspense, useEffect } from 'react';
import { currentFiles, titleOf, unacknowledgedCalls } from './root-rules';

export interface AppShellProps {
  readonly app: AppObject;
  readonly registry: Registry;
  readonly schoolState: SchoolState;
  readonly notice: { readonly message: string; readonly kind: NoticeKind } | null;
  readonly onCloseNotice: () => void;
  readonly toolName: string | null;
  readonly pinnedTools: NonNullable<ToolsWiring['pinned']>;
  readonly updateWaiting: boolean;
  readonly presence: PresenceWiring['presence'];
}

function connectionState(className: string): ConnectionState {
  switch (className) {
    case 'is-offline':
      return 'offline';
    case 'is-fallback':
      return 'fallback';
    case 'is-delayed':
      return 'delayed';
    case 'is-connecting':
      return 'connecting';
    case 'is-reconnecting':
      return 'reconnecting';
    default:
      return 'connected';
  }
}

export function AppShell({ app, registry, schoolState, notice, onCloseNotice, toolName, pinnedTools, updateWaiting, presence }: AppShellProps) {
  const now = useNow();
  const title = `${titleOf(app.view, app.mode, toolName)} · Orvane`;
  useEffect(() => {
    document.title = title;
  }, [title]);
  const noticeView = notice != null ? <Notice text={notice.message} kind={notice.kind} onClose={onCloseNotice} /> : null;
  if (app.setupStep != null) {
    const Setup = registry.setupScreen;
    return (
      <div className="app-setup" data-setup-step={app.setupStep}>
        {Setup != null ? (
          <Suspense fallback={null}>
            <Setup app={app} />
          </Suspense>
        ) : null}
        {noticeView}
      </div>
    );
  }
  const Page = viewFor(registry, app.view, app.mode);
  const shown = currentFiles(app.files, app.classroom);
  const teacher = { name: shownText(app.profile.name), subject: shownText(app.profile.subject) };
  const modal = app.modal;
  return (
    <div className="app-frame" data-view={app.view} data-mode={app.mode}>
      <Sidebar
        mode={app.mode}
        view={app.view}
        version={__ORVANE_VERSION__}
        updateWaiting={updateWaiting}
        teacher={teacher}
        classroomName={app.classroom != null ? shownText(app.classroom.name) || k_class_name_unread : null}
        classes={app.classes.map((item) => ({
          id: item.id,
          name: shownText(item.name),
          presence: presence[item.id]?.status ?? 'uncertain',
          presenceLabel: presence[item.id]?.label ?? '教室状态待确认',
        }))}
        activeClassId={app.activeClassId ?? app.classes[0]?.id ?? null}
        activeToolId={app.activeTool}
        pinnedTools={pinnedTools}
        onSelectClass={(classId) => app.setActiveClassId(classId)}
        onOpenTool={(toolId) => {
          app.setActiveTool(toolId);
          app.setView('tools');
        }}
        onNavigate={(view) => app.setView(view)}
        onOpenDialog={(type) => app.showModal({ type })}
      />
      <TopBar
        mode={app.mode}
        view={app.view}
        connection={connectionState(app.connection.className)}
        lastSyncText={app.lastSyncText}
        liveCallCount={unacknowledgedCalls(schoolState.calls, app.classroom?.id ?? null, now)}
        notReadyCount={shown.filter((file) => file.status !== 'ready').length}
        teacher={teacher}
        onNavigate={(view) => app.setView(view)}
        onOpenTools={() => {
          app.setActiveTool(null);
          app.setView('tools');
        }}
        onOpenIdentity={() => app.showModal({ type: 'identity' })}
      />
      <ShellContent mode={app.mode} view={app.view} offline={!app.online}>
        {Page != null ? (
          <Suspense key={app.view} fallback={null}>
            <Page app={app} />
          </Suspense>
        ) : null}
      </ShellContent>
      {registry.overlays.map((Overlay, index) => (
        <Suspense key={index} fallback={null}>
          <Overlay app={app} />
        </Suspense>
      ))}
      {noticeView}
      {modal != null && registry.dialogs.has(modal.type)
        ? (() => {
            const Registered = registry.dialogs.get(modal.type)!;
            return (
              <Suspense key={modal.type} fallback={null}>
                <Registered app={app} payload={modal.payload} onClose={() => app.showModal(null)} />
              </Suspense>
            );
          })()
        : null}
      {modal?.type === 'help' ? (
        <HelpDialog mode={app.mode} onNavigate={(view) => app.setView(view)} onClose={() => app.showModal(null)} />
      ) : null}
      {modal?.type === 'identity' ? (
        app.mode === 'classroom' ? (
          <IdentityDialog mode="classroom" className={shownText(app.classroom?.name)} classNumber={shownText(app.classroom?.number)} onClose={() => app.showModal(null)} />
        ) : (
          <IdentityDialog mode="teacher" name={teacher.name} subject={teacher.subject} classCount={app.classes.length} onClose={() => app.showModal(null)} />
        )
      ) : null}
    </div>
  );
}
