// The paged list every long list view shares: 50 items a page, the page kept for one key (the
// class, the search text, the filters) and back to the first page when the key changes. The
// page asked for is clamped to the pages there are; while the list is still empty (a load not
// yet arrived) the page given for the same key is remembered, so a restored page survives the
// moment before its items come.

export const k_page_size = 50;

export interface StoredPage {
  readonly key: string;
  readonly page: number;
}

export interface PagedList<T> {
  // The page shown, 1 … pageCount.
  readonly page: number;
  // The page to keep in a saved view state.
  readonly rememberedPage: number;
  readonly pageCount: number;
  readonly total: number;
  readonly items: readonly T[];
  // The stored page that should replace `stored`, or null when it stays.
  readonly nextStored: StoredPage | null;
}

// A page given from outside (a saved view state) counts only as a whole number above 0.
export function startingPage(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : 1;
}

export function pageCountOf(total: number, size = k_page_size): number {
  return Math.max(1, Math.ceil(total / size));
}

export function clampPage(page: number, pageCount: number): number {
  if (!Number.isFinite(page)) return 1;
  return Math.min(pageCount, Math.max(1, Math.trunc(page)));
}

export function pagedList<T>(items: readonly T[], key: string, stored: StoredPage, size = k_page_size): PagedList<T> {
  const total = items.length;
  const pageCount = pageCountOf(total, size);
  const sameKey = stored.key === key;
  const page = clampPage(sameKey ? stored.page : 1, pageCount);
  const nextStored = !sameKey || (total > 0 && stored.page !== page) ? { key, page } : null;
  return {
    page,
    rememberedPage: total === 0 && sameKey ? stored.page : page,
    pageCount,
    total,
    items: items.slice((page - 1) * size, page * size),
    nextStored,
  };
}

// The position text of the pager.
export function pagePosition(page: number, pageCount: number, total: number): string {
  return `第 ${page} / ${pageCount} 页 · 共 ${total} 项`;
}
