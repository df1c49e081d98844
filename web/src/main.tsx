// Entry of the main window's page "index.html": the start-up sequence, then the application
// root or the failure screen.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { collectRegistrations } from './app/registrations';
import { LazyModulesContext, lazyModules } from './app/lazy-modules';
import { buildRuntime } from './identity/runtime';
import { isBackgroundLaunch, showClassroomWindow } from './native/bridge';
import { showCurrentWindow } from './native/shell';
import { accountDeletionRuntimeDeps } from './teacher/account-deletion';
import { webLocks } from './tools/framework/tool-store';
import { Boot } from './startup/Boot';
import { FailureScreen } from './startup/FailureScreen';
import { runStartup } from './startup/startup';
import { pageLossOf } from './startup/failure-record';
import './styles/main.css';

const element = document.getElementById('root');
const registry = collectRegistrations();

function show(node: ReactNode): void {
  if (element == null) return;
  createRoot(element).render(
    <StrictMode>
      <LazyModulesContext.Provider value={lazyModules}>{node}</LazyModulesContext.Provider>
    </StrictMode>,
  );
}

const pageLoss = pageLossOf(window.location.search);
// The failure screen's reload must start the page normally, not show the screen again.
if (pageLoss != null) window.history.replaceState(null, '', window.location.pathname);

void runStartup({
  pageLoss,
  isBackgroundLaunch,
  showWindow: showCurrentWindow,
  showClassroomWindow,
  buildRuntime: () => buildRuntime(accountDeletionRuntimeDeps(webLocks)),
  now: () => Date.now(),
  render: (runtime) => show(<Boot runtime={runtime} registry={registry} showClassroomWindow={showClassroomWindow} />),
  renderFailure: (error, stage) => show(<FailureScreen error={error} stage={stage} emergencyScreen={registry.emergencyScreen} />),
});
