// The confirmed rebuild of a damaged protected store. It refuses while any plain copy of a
// protected key is still in local storage: those copies have not reached the sealed document
// yet, and a rebuild would lose them.
import { k_corrupt_suffix, k_protected_keys } from '../storage/protected-store';

export const k_code_confirm_required = 'CACHE_RECOVERY_CONFIRM_REQUIRED';
export const k_code_legacy_present = 'CACHE_RECOVERY_LEGACY_PRESENT';

export interface RebuildDeps {
  readonly legacy: Pick<Storage, 'getItem'>;
  readonly rebuild: (confirmed: boolean) => Promise<unknown>;
}

function legacyPresent(legacy: Pick<Storage, 'getItem'>): boolean {
  try {
    return k_protected_keys.some((key) => legacy.getItem(key) != null || legacy.getItem(key + k_corrupt_suffix) != null);
  } catch {
    // Storage that cannot be read cannot be shown to be empty.
    return true;
  }
}

export async function rebuildProtectedStore(confirmed: boolean, deps: RebuildDeps): Promise<void> {
  if (!confirmed) throw k_code_confirm_required;
  if (legacyPresent(deps.legacy)) throw k_code_legacy_present;
  await deps.rebuild(true);
}
