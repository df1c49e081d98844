// The classroom's courseware: the download queue in the downloads slot, the library and the
// download tasks views, and the open dialog.
import type { Registry } from '../app/registry';
import { lazyScreen } from '../app/lazy-screen';
import { useDownloadQueue } from './useDownloadQueue';

const DownloadsView = lazyScreen(() => import('./Downloads'), 'DownloadsView');
const LibraryView = lazyScreen(() => import('./Library'), 'LibraryView');
const OpenDialog = lazyScreen(() => import('./OpenDialog'), 'OpenDialog');

export function register(registry: Registry): void {
  registry.wire('downloads', (context) => useDownloadQueue(context));
  registry.view('library', ['classroom'], LibraryView);
  registry.view('downloads', ['classroom'], DownloadsView);
  registry.dialog('open', OpenDialog);
}
