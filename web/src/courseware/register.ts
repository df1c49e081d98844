// The classroom's courseware: the download queue in the downloads slot, the library and the
// download tasks views, and the open dialog.
import type { Registry } from '../app/registry';
import { DownloadsView } from './Downloads';
import { LibraryView } from './Library';
import { OpenDialog } from './OpenDialog';
import { useDownloadQueue } from './useDownloadQueue';

export function register(registry: Registry): void {
  registry.wire('downloads', (context) => useDownloadQueue(context));
  registry.view('library', ['classroom'], LibraryView);
  registry.view('downloads', ['classroom'], DownloadsView);
  registry.dialog('open', OpenDialog);
}
