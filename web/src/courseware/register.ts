// The classroom's courseware: the download queue in the downloads slot, the library and the
// download tasks views, and the open dialog.
import type { Registry } from '../app/registry';
import { useDownloadQueue } from './useDownloadQueue';

export function register(registry: Registry): void {
  registry.wire('downloads', (context) => useDownloadQueue(context));
}
