// The teacher's courseware: the library as the teacher's default view, the upload drawer and
// the version history.
import type { Registry } from '../../app/registry';
import { LibraryView } from './LibraryView';
import { UploadDrawer } from './UploadDrawer';
import { VersionsDialog } from './VersionsDialog';

export function register(registry: Registry): void {
  registry.view('teacher', ['teacher'], LibraryView);
  registry.dialog('upload', UploadDrawer);
  registry.dialog('versions', VersionsDialog);
}
