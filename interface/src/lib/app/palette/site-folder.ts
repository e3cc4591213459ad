// The palette's "Open the site's folder": a new site has no folder yet, so
// it is made before the file manager is asked to show it.
import { errorText } from '$lib/native/bridge';
import { openPath } from '$lib/native/opener';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { notices } from '$lib/shell/notices';
import { OPEN_FOLDER_FAILED } from '$lib/shell/notice-texts';

export async function openSiteFolder(workspace: Pick<WorkspaceFs, 'ensure' | 'absolute'>, siteName: string): Promise<void> {
  const folder = siteFolderName(siteName);
  try {
    await workspace.ensure(folder);
    await openPath(await workspace.absolute(folder));
  } catch (error) {
    notices.error(OPEN_FOLDER_FAILED, { description: errorText(error) });
  }
}
