// The set-up screens of a computer without a usable identity.
import type { Registry } from '../app/registry';
import { resetAfterSignOut } from './flows';
import { SetupScreen } from './SetupScreen';

export function register(registry: Registry): void {
  registry.setup(SetupScreen);
  // The application's sign-out: the runtime signs the teacher out, then the sign-in shows.
  registry.wire('signOut', (context) => ({
    logoutTeacher: (request) => resetAfterSignOut(context, request ?? { stillCurrent: () => true }),
  }));
}
