// The window shell's own operations that the interface uses besides commands and events.
// Each is a "plugin:…" command for the calling window; the shell admits it per window from
// the capabilities of the embedded configuration.
//
// Closing: while a page listens to "orvane://close-requested", the shell does not close its
// window when the user asks to but emits that event; the page then destroys the window itself
// unless a handler cancelled the close.
import { listen } from './events';
import { invokeCommand } from './ipc';
import type { Lifetime } from './lifetime';

export const showCurrentWindow = () => invokeCommand<null>('plugin:window|show');
export const hideCurrentWindow = () => invokeCommand<null>('plugin:window|hide');
export const destroyCurrentWindow = () => invokeCommand<null>('plugin:window|destroy');
export const isCurrentWindowVisible = () => invokeCommand<boolean>('plugin:window|is_visible');

export interface CloseRequest {
  preventDefault(): void;
}

// Calls `handler` on every close request of the current window while `owner` lives; the window
// is destroyed after the handler unless it called `preventDefault()`.
export function onCloseRequested(
  handler: (request: CloseRequest) => void | Promise<void>,
  owner: Lifetime,
): Promise<() => void> {
  return listen(
    'orvane://close-requested',
    () => {
      let prevented = false;
      const request: CloseRequest = {
        preventDefault: () => {
          prevented = true;
        },
      };
      void (async () => {
        await handler(request);
        if (!prevented) await destroyCurrentWindow();
      })().catch((error: unknown) => console.error('closing the window failed', error));
    },
    owner,
  );
}

export interface FolderDialogOptions {
  readonly title: string;
  readonly defaultPath?: string;
}

// Asks for one folder; answers its path, or null when the user cancelled.
export async function chooseFolder(options: FolderDialogOptions): Promise<string | null> {
  const answer = await invokeCommand<string | string[] | null>('plugin:dialog|open', {
    title: options.title,
    directory: true,
    multiple: false,
    defaultPath: options.defaultPath ?? null,
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

export interface AvailableUpdate {
  readonly version: string;
  readonly notes: string;
  readonly date: string | null;
}

interface UpdateCheckAnswer {
  readonly rid: number;
  readonly version: string;
  readonly body?: string | null;
  readonly date?: string | null;
}

export const k_update_check_timeout_ms = 15_000;

// Checks the configured update endpoint (no downgrades, 15 s); answers the newer release or
// null. The shell's update resource is released before the answer, whatever happened.
export async function checkShellUpdate(): Promise<AvailableUpdate | null> {
  const answer = await invokeCommand<UpdateCheckAnswer | null>('plugin:updater|check', {
    timeout: k_update_check_timeout_ms,
    allowDowngrades: false,
  });
  if (answer == null) return null;
  try {
    return { version: answer.version, notes: answer.body ?? '', date: answer.date ?? null };
  } finally {
    await invokeCommand('plugin:resources|close', { rid: answer.rid }).catch(() => {});
  }
}
