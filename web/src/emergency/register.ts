// The emergency courseware screen, offered by the failure screen of a classroom computer whose
// protected store cannot be read.
import type { Registry } from '../app/registry';
import { EmergencyScreen } from './EmergencyScreen';

export function register(registry: Registry): void {
  registry.emergency(EmergencyScreen);
}
