// The tool center's pure rules: which tab opens first, what each tab lists, the search and the
// state chip of a card.
import type { CatalogEntry } from './catalog';
import type { InstallRecord } from './document';

export type CenterTab = 'pinned' | 'installed' | 'add';

export function firstTab(favorites: readonly string[], installed: Readonly<Record<string, InstallRecord>>): CenterTab {
  if (favorites.length > 0) return 'pinned';
  return Object.keys(installed).length > 0 ? 'installed' : 'add';
}

export function tabEntries(
  tab: CenterTab,
  catalog: readonly CatalogEntry[],
  installed: Readonly<Record<string, InstallRecord>>,
  favorites: readonly string[],
): CatalogEntry[] {
  if (tab === 'add') return [...catalog];
  if (tab === 'installed') return catalog.filter((entry) => installed[entry.id] != null);
  return favorites.map((id) => catalog.find((entry) => entry.id === id)).filter((entry): entry is CatalogEntry => entry != null);
}

export function matchesSearch(entry: CatalogEntry, search: string): boolean {
  const wanted = search.trim();
  return wanted === '' || `${entry.name}${entry.description}${entry.category}`.includes(wanted);
}

export function stateChip(entry: CatalogEntry, record: InstallRecord | undefined): string {
  if (!entry.available) return '规划中';
  if (record == null) return '官方插件';
  return record.enabled === true ? '已启用' : '已停用';
}
