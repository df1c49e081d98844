// The pager under a paged list, and the hook that keeps the list's page (see lib/paged-list).
import { useCallback, useEffect, useState } from 'react';
import { clampPage, pagedList, pagePosition, startingPage, type PagedList, type StoredPage } from '../lib/paged-list';
import { Button } from './Button';

export interface PagedListState<T> extends Omit<PagedList<T>, 'nextStored'> {
  readonly setPage: (page: number) => void;
}

export function usePagedList<T>(items: readonly T[], key: string, initialPage?: unknown): PagedListState<T> {
  const [stored, setStored] = useState<StoredPage>(() => ({ key, page: startingPage(initialPage) }));
  const paged = pagedList(items, key, stored);
  const { nextStored, ...shown } = paged;
  useEffect(() => {
    if (nextStored != null) setStored(nextStored);
  }, [nextStored?.key, nextStored?.page]);
  const pageCount = paged.pageCount;
  const setPage = useCallback((page: number) => setStored({ key, page: clampPage(page, pageCount) }), [key, pageCount]);
  return { ...shown, setPage };
}

export interface PagerProps {
  readonly page: number;
  readonly pageCount: number;
  readonly total: number;
  readonly label?: string;
  readonly onPage: (page: number) => void;
}

// Nothing below two pages.
export function Pager({ page, pageCount, total, label = '分页', onPage }: PagerProps) {
  if (pageCount < 2) return null;
  return (
    <nav className="pager" aria-label={label}>
      <Button variant="ghost" icon="chevron-left" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        上一页
      </Button>
      <span className="pager-position" aria-live="polite">
        {pagePosition(page, pageCount, total)}
      </span>
      <Button variant="ghost" icon="chevron-right" disabled={page >= pageCount} onClick={() => onPage(page + 1)}>
        下一页
      </Button>
    </nav>
  );
}
