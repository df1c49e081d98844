// Hosts a lazily loaded tool page (loaded on first use, see lazy-modules.ts).
import { Suspense, lazy, useContext, useMemo } from 'react';
import { LazyModulesContext, type ToolPageId } from './lazy-modules';

export function isToolPage(tool: string | null, pages: Readonly<Record<string, unknown>>): tool is ToolPageId {
  return tool != null && Object.prototype.hasOwnProperty.call(pages, tool);
}

export function ToolHost({ tool }: { readonly tool: string | null }) {
  const modules = useContext(LazyModulesContext);
  const Page = useMemo(() => (isToolPage(tool, modules.toolPages) ? lazy(modules.toolPages[tool]) : null), [modules, tool]);
  if (Page == null) return null;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}
