// The tool center: tabs of pinned, installed and offered tools, the search, the import of a
// package file and the cards with their actions. Management runs in ManageDialog.
import { useRef, useState, type ChangeEvent } from 'react';
import type { AppObject } from '../../app/app-object';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/EmptyState';
import { Icon } from '../../ui/Icon';
import { modeWord, searchExample, type CatalogEntry } from './catalog';
import { firstTab, matchesSearch, stateChip, tabEntries, type CenterTab } from './center-rules';
import { k_favorite_limit } from './derive';
import { ManageDialog, type ManageTarget } from './ManageDialog';
import { k_package_extension, readPackageFile } from './package';
import type { Plugins } from './plugins';
import { shownFailure } from '../../ui/redact';

export const k_msg_already_installed_here = '本机已安装这个插件，可在“已安装”中打开或管理。';

export function pluginsOf(app: Pick<AppObject, 'plugins'>): Plugins {
  return app.plugins as Plugins;
}

function failureText(error: unknown): string {
  return shownFailure(error);
}

export function ToolCenter({ app }: { readonly app: AppObject }) {
  const plugins = pluginsOf(app);
  const word = modeWord(app.mode);
  const [tab, setTab] = useState<CenterTab>(() => firstTab(plugins.favorites, plugins.installed));
  const [search, setSearch] = useState('');
  const [importError, setImportError] = useState('');
  const [target, setTarget] = useState<ManageTarget | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  const installedCount = Object.keys(plugins.installed).length;
  const entries = tabEntries(tab, plugins.catalog, plugins.installed, plugins.favorites).filter((entry) => matchesSearch(entry, search));
  const switchTab = (next: CenterTab) => {
    setTab(next);
    setSearch('');
  };

  const onPick = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Reset at once, so the same file can be chosen again after a refusal.
    input.value = '';
    if (file == null) return;
    setImportError('');
    try {
      const manifest = await readPackageFile(file, app.mode);
      if (pluginsOf(app).installed[manifest.id] != null) throw new Error(k_msg_already_installed_here);
      setTarget({ toolId: manifest.id, operation: 'install', package: manifest });
    } catch (error) {
      setImportError(failureText(error));
    }
  };

  const pin = (entry: CatalogEntry) => {
    plugins.favorite(entry.id).catch((error: unknown) => app.notify(failureText(error)));
  };
  const open = (entry: CatalogEntry) => {
    app.setActiveTool(entry.id);
    app.setView('tools');
  };

  const tabs: readonly [CenterTab, string, string][] = [
    ['pinned', '常用工具', `${plugins.favorites.length}/${k_favorite_limit}`],
    ['installed', '已安装', String(installedCount)],
    ['add', '添加工具', ''],
  ];

  return (
    <section className="tool-center" aria-label={word}>
      <div className="tool-center-head">
        <div className="tool-tabs" role="tablist">
          {tabs.map(([id, label, count]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'tool-tab active' : 'tool-tab'} onClick={() => switchTab(id)}>
              {label}
              {count !== '' ? <span className="tool-tab-count">{count}</span> : null}
            </button>
          ))}
        </div>
        <div className="tool-center-actions">
          <label className="tool-search">
            <Icon name="search" size={16} />
            <input
              type="search"
              aria-label={`搜索${word}`}
              placeholder="搜索工具名称或用途…"
              value={search}
              onChange={(event) => setSearch(event.currentTarget.value)}
            />
          </label>
          <Button icon="file-up" onClick={() => picker.current?.click()}>
            从文件安装
          </Button>
          <Button icon="settings-2" onClick={() => switchTab('installed')}>
            管理插件
          </Button>
          <input ref={picker} type="file" accept={k_package_extension} hidden data-testid="plugin-file" onChange={(event) => void onPick(event)} />
        </div>
      </div>
      {importError !== '' ? (
        <div className="form-error tool-import-error" role="alert">
          <span>{importError}</span>
          <button type="button" className="notice-close" aria-label="关闭插件导入错误" onClick={() => setImportError('')}>
            <Icon name="x" size={16} />
          </button>
        </div>
      ) : null}
      {entries.length === 0 ? (
        <CenterEmpty tab={tab} search={search} word={word} example={searchExample(app.mode)} installedCount={installedCount} onClear={() => setSearch('')} onTab={switchTab} />
      ) : (
        <ul className="tool-cards">
          {entries.map((entry) => {
            const record = plugins.installed[entry.id];
            const enabled = record?.enabled === true;
            const pinned = plugins.favorites.includes(entry.id);
            return (
              <li key={entry.id} className="tool-card" data-tool={entry.id}>
                <div className="tool-card-head">
                  <span className="tool-card-icon">
                    <Icon name={entry.icon} size={22} />
                  </span>
                  <span className={`tool-chip${enabled ? ' on' : ''}`}>{stateChip(entry, record)}</span>
                </div>
                <h3 className="tool-card-name">{entry.name}</h3>
                <p className="tool-card-text">{entry.description}</p>
                <div className="tool-card-tags">
                  <span className="tool-tag">{entry.category}</span>
                  {entry.offline ? <span className="tool-tag">可离线使用</span> : null}
                </div>
                <div className="tool-card-actions">
                  {!entry.available ? (
                    <span className="tool-card-note">暂未开放</span>
                  ) : record != null ? (
                    <>
                      <Button variant="primary" disabled={!enabled} onClick={() => open(entry)}>
                        打开工具
                      </Button>
                      <Button
                        variant="ghost"
                        icon={pinned ? 'pin-off' : 'pin'}
                        disabled={!enabled}
                        aria-label={`${pinned ? '取消固定' : '固定'}${entry.name}`}
                        title={pinned ? '取消固定到常用' : '固定到常用'}
                        onClick={() => pin(entry)}
                      />
                      {!entry.builtIn ? <Button onClick={() => setTarget({ toolId: entry.id, operation: 'details' })}>管理</Button> : null}
                    </>
                  ) : (
                    <>
                      <Button variant="primary" onClick={() => setTarget({ toolId: entry.id, operation: 'install' })}>
                        安装插件
                      </Button>
                      <Button onClick={() => setTarget({ toolId: entry.id, operation: 'details' })}>了解详情</Button>
                    </>
                  )}
                  <span className="tool-card-version">v{entry.version}</span>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {target != null ? (
        <ManageDialog
          app={app}
          target={target}
          onTarget={setTarget}
          onInstalled={() => switchTab('installed')}
          onClose={() => setTarget(null)}
        />
      ) : null}
    </section>
  );
}

interface CenterEmptyProps {
  readonly tab: CenterTab;
  readonly search: string;
  readonly word: string;
  readonly example: string;
  readonly installedCount: number;
  readonly onClear: () => void;
  readonly onTab: (tab: CenterTab) => void;
}

function CenterEmpty({ tab, search, word, example, installedCount, onClear, onTab }: CenterEmptyProps) {
  if (search.trim() !== '') {
    return (
      <EmptyState
        icon="search"
        title="没有找到这个工具"
        description={`试试“${example}”，或清除搜索查看全部工具。`}
        action={<Button onClick={onClear}>清除搜索</Button>}
      />
    );
  }
  if (tab === 'pinned') {
    return (
      <EmptyState
        icon="pin"
        title="暂无常用工具"
        description="在已安装工具上点击图钉，侧栏会保留它的快捷入口。"
        action={installedCount > 0 ? <Button onClick={() => onTab('installed')}>查看已安装</Button> : <Button onClick={() => onTab('add')}>添加工具</Button>}
      />
    );
  }
  return (
    <EmptyState
      icon="blocks"
      title={`还没有安装${word}`}
      description={`从“添加工具”挑选适合的${word}。`}
      action={<Button onClick={() => onTab('add')}>添加工具</Button>}
    />
  );
}
