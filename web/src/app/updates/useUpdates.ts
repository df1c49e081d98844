// The hook that connects the update flow to the application root, once per root: the engine's
// state (with "unsupported" when it cannot be read), the dialog's actions, the exit for an
// update, the tray wish with its close and quit handling, and the start-up offer.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { UpdateEngineState } from '../../data/update-engine';
import { listen } from '../../native/events';
import { isDesktop } from '../../native/ipc';
import { Lifetime } from '../../native/lifetime';
import { onCloseRequested } from '../../native/shell';
import { trayWanted, type DesktopInputs } from '../desktop-integration';
import type { UpdatesWiring } from '../wiring';
import { isBlocked, startupMode, UpdateFlow, updateWaiting } from './update-flow';

// What `app.updates` holds for the screens (the update dialog, the teacher settings).
export interface UpdatesHandle {
  readonly kind: 'updates';
  readonly state: UpdateEngineState;
  readonly actionError: string;
  readonly exiting: boolean;
  readonly checking: boolean;
  readonly updateWaiting: boolean;
  readonly runAction: (action: 'check' | 'download') => Promise<void>;
  // The user's "退出并更新": relaunch preferred.
  readonly exitForUpdate: () => Promise<boolean>;
}

export function asUpdatesHandle(value: unknown): UpdatesHandle | null {
  return value != null && typeof value === 'object' && (value as { kind?: unknown }).kind === 'updates' ? (value as UpdatesHandle) : null;
}

export function useUpdates(inputs: DesktopInputs, createFlow: (inputs: () => DesktopInputs) => UpdateFlow = (read) => new UpdateFlow({ inputs: read })): UpdatesWiring {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [flow] = useState(() => createFlow(() => latest.current));
  const engineState = useSyncExternalStore(flow.engine.subscribe, flow.engine.getSnapshot);
  const view = useSyncExternalStore(flow.subscribe, flow.getSnapshot);

  useEffect(() => {
    flow.start();
    const owner = new Lifetime();
    const online = () => flow.engine.networkRestored();
    window.addEventListener('online', online);
    if (isDesktop()) {
      onCloseRequested((request) => flow.desktop.handleCloseRequest(request), owner).catch(() => {});
      listen('classroom-tray-quit', () => void flow.desktop.handleTrayQuit(), owner).catch(() => {});
    }
    return () => {
      owner.end();
      window.removeEventListener('online', online);
      flow.stop();
    };
  }, [flow]);

  const wanted = trayWanted(inputs);
  useEffect(() => {
    if (isDesktop()) void flow.desktop.setTrayWish(wanted);
  }, [flow, wanted]);

  const offer = engineState.startupInstall;
  const mode = startupMode(inputs);
  const blocked = isBlocked(inputs);
  useEffect(() => {
    flow.syncStartupOffer();
  }, [flow, offer?.version, offer?.until, mode, inputs.boundClassId, blocked]);

  const handle = useMemo<UpdatesHandle>(() => {
    const state = flow.state(engineState);
    return {
      kind: 'updates',
      state,
      actionError: view.actionError,
      exiting: view.exiting,
      checking: view.checking,
      updateWaiting: updateWaiting(state),
      runAction: (action) => flow.runAction(action),
      exitForUpdate: () => flow.exitForUpdate('preferred'),
    };
  }, [flow, engineState, view]);
  return { updates: handle, updateWaiting: handle.updateWaiting };
}
