// The start-up sequence of the main window: show the window early unless this is a background
// launch, build the runtime, decide whether to reveal the window, render. Whatever fails before
// rendering ends on the failure screen in a window that is then made visible; a failure while
// rendering does the same through the render boundary (Boot.tsx).
import type { Runtime } from '../identity/runtime';
import { stageOf, type Stage } from './failure-record';
import { shouldReveal } from './reveal';

export interface StartupDeps {
  readonly isBackgroundLaunch: () => Promise<boolean>;
  readonly showWindow: () => Promise<unknown>;
  readonly showClassroomWindow: () => Promise<unknown>;
  readonly buildRuntime: () => Promise<Runtime>;
  readonly render: (runtime: Runtime) => void;
  readonly renderFailure: (error: unknown, stage: Stage) => void;
  readonly now: () => number;
  // Why the native shell loaded the page in place of a third start after its process ended
  // twice within a minute (pageLossOf); null or absent for a normal load.
  readonly pageLoss?: string | null;
}

export async function runStartup(deps: StartupDeps): Promise<void> {
  let stage: Stage = 'window-prepare';
  let runtime: Runtime;
  if (deps.pageLoss != null) {
    // No runtime is built: whatever killed the page's process twice may be in it.
    await deps.showClassroomWindow().catch(() => {});
    deps.renderFailure({ stage: 'web-process', cause: deps.pageLoss }, 'web-process');
    return;
  }
  try {
    const background = (await deps.isBackgroundLaunch()) === true;
    if (!background) await deps.showWindow();
    stage = 'bootstrap';
    runtime = await deps.buildRuntime();
    stage = 'window-reveal';
    const reveal = shouldReveal({
      background,
      mode: runtime.mode,
      authenticated: runtime.authenticated,
      classroomBound: runtime.hasClassroomIdentity && runtime.classroom != null,
      calls: runtime.school.calls,
      now: deps.now(),
    });
    if (reveal) await deps.showWindow();
  } catch (error) {
    await deps.showClassroomWindow().catch(() => {});
    deps.renderFailure(error, stageOf(error) ?? stage);
    return;
  }
  deps.render(runtime);
}
