// The teacher's courseware: the library as the teacher's default view, the upload drawer and
// the version history.
import type { Registry } from '../../app/registry';
import { lazyScreen } from '../../app/lazy-screen';

const LibraryView = lazyScreen(() => import('./LibraryView'), 'LibraryView');
const UploadDrawer = lazyScreen(() => import('./UploadDrawer'), 'UploadDrawer');
const VersionsDialog = lazyScreen(() => import('./VersionsDialog'), 'VersionsDialog');

export function register(registry: Registry): void {
  registry.view('teacher', ['teacher'], LibraryView);
  registry.dialog('upload', UploadDrawer);
  registry.dialog('versions', VersionsDialog);
}
