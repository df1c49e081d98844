// The set-up screens of a computer without a usable identity.
import type { Registry } from '../app/registry';
import { SetupScreen } from './SetupScreen';

export function register(registry: Registry): void {
  registry.setup(SetupScreen);
}
