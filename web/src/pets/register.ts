// The class pets: the pet feature on the application (`app.pets`), in both modes.
import type { Registry } from '../app/registry';
import { usePetsFeature } from './usePetsFeature';

export function register(registry: Registry): void {
  registry.wire('pets', usePetsFeature);
}
