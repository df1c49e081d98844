// The classroom's library ("课件库"): the class's courseware by lesson date, subject and teacher,
// as cards or a table, paged; each item opens or starts its download. The tab, filters, page and
// scroll position are kept for the window's session per class, the layout across restarts.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ViewProps } from '../app/registry';
import type { CoursewareFile } from '../data/service-records';
import { beijingDate } from '../lib/beijing-time';
import { Button } from '../ui/Button';
import { CoursewareThumbnail } from '../ui/CoursewareThumbnail';
import { debounce } from '../ui/debounce';
import { EmptyState } from '../ui/EmptyState';
import { Icon } from '../ui/Icon';
import { Pager, usePagedList } from '../ui/Pager';
import { StatusBadge } from '../ui/StatusBadge';
import { readStoredJson, writeStoredJson } from '../ui/storage';
import { useNow } from '../ui/useNow';
import {
  cardAction,
  choices,
  classItems,
  emptyTexts,
  filterLibrary,
  filtersSet,
  inTab,
  k_all_subjects,
  k_all_teachers,
  k_layout_key,
  lessonDateText,
  libraryStateKey,
  readLayout,
  readLibraryState,
  recentlySynced,
  recentStart,
  rowAction,
  uploadTimeText,
  versionText,
  type Layout,
  type LibraryState,
  type LibraryTab,
} from './library-rules';
import { shownText } from '../ui/shown-text';
import './courseware.css';

export function LibraryView({ app }: ViewProps) {
  const classId = app.classroom?.id ?? null;
  // A class of its own starts from its own saved state.
  return <Library key={classId ?? 'classroom'} app={app} classId={classId} />;
}

interface ItemHandlers {
  readonly onOpen: (item: CoursewareFile) => void;
  readonly onDownload: (item: CoursewareFile) => void;
  readonly onTasks: () => void;
}

interface ScrollArea {
  readonly element: Element;
  // Where its scroll events are heard.
  readonly target: EventTarget;
}

// The main content area scrolls by itself when the frame makes it a scroll box, else with the
// page.
function scrollBox(element: HTMLElement | null): ScrollArea | null {
  const content = element?.closest<HTMLElement>('.content');
  if (content != null && /(auto|scroll)/.test(getComputedStyle(content).overflowY)) return { element: content, target: content };
  const page = document.scrollingElement;
  return page == null ? null : { element: page, target: window };
}

function Library({ app, classId }: ViewProps & { readonly classId: string | null }) {
  const stateKey = libraryStateKey(classId);
  const saved = useMemo(() => readLibraryState(readStoredJson<unknown>(stateKey, null, 'session')), [stateKey]);
  const [tab, setTab] = useState<LibraryTab>(saved.tab);
  const [query, setQuery] = useState(saved.query);
  const [subject, setSubject] = useState(saved.subject);
  const [teacher, setTeacher] = useState(saved.teacher);
  const [date, setDate] = useState(saved.date);
  const [layout, setLayout] = useState<Layout>(() => readLayout(readStoredJson<unknown>(k_layout_key, 'grid')));
  const now = useNow(60_000);
  const today = beijingDate(now);
  const recentFrom = recentStart(now);

  const items = useMemo(() => classItems(app.files, classId), [app.files, classId]);
  const state = { tab, query, subject, teacher, date };
  const filtered = useMemo(
    () => filterLibrary(items, { tab, query, subject, teacher, date, page: 1, scrollTop: 0 }, today, recentFrom),
    [items, tab, query, subject, teacher, date, today, recentFrom],
  );
  const pageKey = JSON.stringify([classId, tab, query, subject, teacher, date, layout]);
  const paged = usePagedList(filtered, pageKey, saved.page);
  const filtering = filtersSet(state);

  // --- view state persistence ---
  const root = useRef<HTMLDivElement>(null);
  const scrollTop = useRef(saved.scrollTop);
  const restored = useRef(saved.scrollTop === 0);
  const latest = useRef<LibraryState>({ ...saved });
  latest.current = { tab, query, subject, teacher, date, page: paged.rememberedPage, scrollTop: scrollTop.current };
  const writer = useMemo(
    () => debounce(() => writeStoredJson(stateKey, { ...latest.current, scrollTop: scrollTop.current }, 'session')),
    [stateKey],
  );
  useEffect(() => {
    writeStoredJson(stateKey, { ...latest.current, scrollTop: scrollTop.current }, 'session');
    writeStoredJson(k_layout_key, layout);
  }, [stateKey, tab, query, subject, teacher, date, layout, paged.rememberedPage]);

  useEffect(() => {
    const box = scrollBox(root.current);
    const onScroll = () => {
      if (!restored.current || box == null) return;
      scrollTop.current = box.element.scrollTop;
      writer.schedule();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') writer.flush();
    };
    const onPageHide = () => writer.flush();
    box?.target.addEventListener('scroll', onScroll, { passive: true });
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      box?.target.removeEventListener('scroll', onScroll);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', onPageHide);
      writer.flush();
    };
  }, [writer]);

  // The saved position comes back once there is something to scroll over.
  useEffect(() => {
    if (restored.current || filtered.length === 0) return;
    const box = scrollBox(root.current);
    if (box != null) box.element.scrollTop = saved.scrollTop;
    restored.current = true;
  }, [filtered.length, saved.scrollTop]);

  // A change of filters or page starts from the top.
  const shownPage = `${pageKey}#${paged.page}`;
  const firstPage = useRef(shownPage);
  useEffect(() => {
    if (firstPage.current === shownPage) return;
    firstPage.current = '';
    restored.current = true;
    const box = scrollBox(root.current);
    if (box != null) box.element.scrollTop = 0;
    scrollTop.current = 0;
  }, [shownPage]);

  const clearFilters = () => {
    setQuery('');
    setSubject(k_all_subjects);
    setTeacher(k_all_teachers);
    setDate('');
  };
  const handlers: ItemHandlers = {
    onOpen: (item) => app.showModal({ type: 'open', payload: item }),
    onDownload: (item) => void app.downloadFile(item),
    onTasks: () => app.setView('downloads'),
  };
  const todayCount = items.filter((item) => inTab(item, 'today', today, recentFrom)).length;
  const empty = emptyTexts(tab, filtering);
  const recent = tab === 'today' && !filtering ? recentlySynced(items, today) : [];

  return (
    <div ref={root} className="library" data-layout={layout}>
      <div className="library-toolbar">
        <div className="segmented" role="tablist" aria-label="课件范围">
          {(
            [
              ['today', `今日课件`, todayCount],
              ['recent', '最近课件', null],
              ['all', '全部课件', items.length],
            ] as const
          ).map(([value, label, count]) => (
            <button key={value} type="button" role="tab" aria-selected={tab === value} className={tab === value ? 'segment is-active' : 'segment'} onClick={() => setTab(value)}>
              {label}
              {count != null ? <span className="segment-count">{count}</span> : null}
            </button>
          ))}
        </div>
        <div className="library-toolbar-end">
          <Button icon="refresh-cw" loading={app.syncing} onClick={() => void app.doSync()}>
            同步课件
          </Button>
          <div className="segmented" role="group" aria-label="显示方式">
            <button type="button" className={layout === 'grid' ? 'segment is-active' : 'segment'} aria-pressed={layout === 'grid'} title="卡片视图" aria-label="卡片视图" onClick={() => setLayout('grid')}>
              <Icon name="layout-grid" size={16} />
            </button>
            <button type="button" className={layout === 'list' ? 'segment is-active' : 'segment'} aria-pressed={layout === 'list'} title="列表视图" aria-label="列表视图" onClick={() => setLayout('list')}>
              <Icon name="list" size={16} />
            </button>
          </div>
        </div>
      </div>

      <div className="library-filters">
        <div className="search-field">
          <Icon name="search" size={16} />
          <input type="search" value={query} placeholder="搜索课件名称、教师…" aria-label="搜索课件" onChange={(event) => setQuery(event.target.value)} />
          {query !== '' ? (
            <button type="button" className="search-clear" aria-label="清除搜索" title="清除搜索" onClick={() => setQuery('')}>
              <Icon name="x" size={14} />
            </button>
          ) : null}
        </div>
        <select aria-label="学科" value={subject} onChange={(event) => setSubject(event.target.value)}>
          <option value={k_all_subjects}>{k_all_subjects}</option>
          {choices(items, 'subject').map((value) => (
            <option key={value} value={value}>
              {value}
            </option>
          ))}
        </select>
        <select aria-label="教师" value={teacher} onChange={(event) => setTeacher(event.target.value)}>
          <option value={k_all_teachers}>{k_all_teachers}</option>
          {choices(items, 'teacher').map((value) => (
            <option key={value} value={value}>
              {value}
            </option>
          ))}
        </select>
        <label className={date === '' ? 'date-field is-empty' : 'date-field'}>
          {date === '' ? <span className="date-caption">上课日期</span> : null}
          <input type="date" aria-label="上课日期" value={date} onChange={(event) => setDate(event.target.value)} />
        </label>
        <span className="library-count">共 {filtered.length} 份课件</span>
      </div>

      {filtered.length === 0 ? (
        <EmptyState
          title={empty.title}
          description={empty.description}
          action={
            empty.action === 'clear' ? (
              <Button onClick={clearFilters}>清除筛选</Button>
            ) : empty.action === 'all' ? (
              <Button onClick={() => setTab('all')}>查看全部课件</Button>
            ) : null
          }
        />
      ) : layout === 'grid' ? (
        <div className="library-grid">
          {paged.items.map((item) => (
            <CoursewareCard key={item.id} item={item} handlers={handlers} />
          ))}
        </div>
      ) : (
        <CoursewareTable items={paged.items} handlers={handlers} />
      )}
      <Pager page={paged.page} pageCount={paged.pageCount} total={paged.total} label="课件分页" onPage={paged.setPage} />

      {recent.length > 0 ? (
        <section className="library-recent" aria-label="最近同步">
          <div className="library-section-head">
            <h2>最近同步</h2>
            <Button variant="ghost" onClick={() => setTab('all')}>
              查看全部
            </Button>
          </div>
          <CoursewareTable items={recent} handlers={handlers} />
        </section>
      ) : null}
    </div>
  );
}

function CoursewareCard({ item, handlers }: { readonly item: CoursewareFile; readonly handlers: ItemHandlers }) {
  const action = cardAction(item);
  return (
    <article className="courseware-card" data-status={item.status}>
      <CoursewareThumbnail file={{ title: item.title, subject: item.subject, teacher: item.teacher, theme: item.theme, version: item.version }} />
      <div className="courseware-card-body">
        <div className="courseware-card-meta">
          <span className="subject-tag">{shownText(item.subject)}</span>
          <span>
            {versionText(item)} · {item.size}
          </span>
        </div>
        <h3 className="courseware-card-title">{shownText(item.title)}</h3>
        <div className="courseware-card-line">
          <span>{shownText(item.teacher)}</span>
          <span>{lessonDateText(shownText(item.date))}</span>
        </div>
        <div className="courseware-card-line">
          <StatusBadge status={item.status} progress={item.progress} cacheCheckFailed={item.cacheCheckFailed} />
          <span className="courseware-card-time">{uploadTimeText(item.uploadedAt)}</span>
        </div>
        <Button
          variant={action.kind === 'open' ? 'primary' : 'secondary'}
          icon={action.kind === 'open' ? 'folder-open' : 'download'}
          disabled={!action.enabled}
          onClick={() => (action.kind === 'open' ? handlers.onOpen(item) : handlers.onDownload(item))}
        >
          {action.label}
        </Button>
      </div>
    </article>
  );
}

function CoursewareTable({ items, handlers }: { readonly items: readonly CoursewareFile[]; readonly handlers: ItemHandlers }) {
  return (
    <table className="courseware-table">
      <thead>
        <tr>
          <th>课件名称</th>
          <th>上传教师</th>
          <th>上课日期</th>
          <th>下载状态</th>
          <th>操作</th>
        </tr>
      </thead>
      <tbody>
        {items.map((item) => {
          const action = rowAction(item);
          return (
            <tr key={item.id} data-status={item.status}>
              <td>
                <div className="courseware-name">{shownText(item.title)}</div>
                <div className="courseware-sub">
                  {shownText(item.subject)} · {item.size} · {versionText(item)}
                </div>
              </td>
              <td>{shownText(item.teacher)}</td>
              <td>{shownText(item.date)}</td>
              <td>
                <StatusBadge status={item.status} progress={item.progress} cacheCheckFailed={item.cacheCheckFailed} />
                {item.status === 'downloading' ? <ProgressBar value={item.progress} /> : null}
              </td>
              <td>
                <Button
                  variant={action.kind === 'open' ? 'primary' : 'secondary'}
                  onClick={() =>
                    action.kind === 'open' ? handlers.onOpen(item) : action.kind === 'download' ? handlers.onDownload(item) : handlers.onTasks()
                  }
                >
                  {action.label}
                </Button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function ProgressBar({ value }: { readonly value: number }) {
  const shown = Math.min(100, Math.max(0, Math.round(value)));
  return (
    <div className="progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={shown}>
      <span style={{ width: `${shown}%` }} />
    </div>
  );
}
