// The classroom computer's autostart switch and the user's remembered choice. The choice is kept
// so that a classroom computer whose user switched autostart off is never switched back on.
// The teacher's own switch uses the native commands directly and keeps no choice.
//
// Failures: a status that does not confirm the wish rejects and leaves the stored choice as it
// was; the native command's own failure rejects with its text.
import { readAutostartStatus, setAutostart } from '../native/bridge';
import type { AutostartStatus } from '../native/records';

export const k_autostart_preference_key = 'qv-classroom-autostart-preference-v2';
export const k_msg_autostart_not_saved = 'Windows 启动项未能保存。';

export interface ClassroomAutostartDeps {
  readonly set: (enabled: boolean) => Promise<unknown>;
  readonly read: () => Promise<AutostartStatus>;
  readonly storage: Pick<Storage, 'setItem'>;
}

const k_native: ClassroomAutostartDeps = {
  set: setAutostart,
  read: readAutostartStatus,
  get storage() {
    return window.localStorage;
  },
};

// Sets autostart as wished and answers the confirmed state.
export async function setClassroomAutostart(enabled: boolean, deps: ClassroomAutostartDeps = k_native): Promise<boolean> {
  await deps.set(enabled);
  const status = await deps.read();
  if (status?.enabled !== enabled) throw new Error(k_msg_autostart_not_saved);
  deps.storage.setItem(k_autostart_preference_key, enabled ? 'enabled' : 'disabled');
  return enabled;
}
