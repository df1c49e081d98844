// The main window's application root.
import { Suspense, lazy, useContext, useMemo, useState } from 'react';
import { LazyModulesContext, type ToolPageId } from './lazy-modules';

function ToolHost({ tool }: { readonly tool: ToolPageId | null }) {
  const modules = useContext(LazyModulesContext);
  const Page = useMemo(() => (tool == null ? null : lazy(modules.toolPages[tool])), [modules, tool]);
  if (Page == null) return null;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

export function App() {
  const [tool] = useState<ToolPageId | null>(null);
  return (
    <main className="app-root">
      <h1 className="app-brand">
        <img src="/brand/orvane-square.png" alt="" width={32} height={32} />
        Orvane
      </h1>
      <ToolHost tool={tool} />
    </main>
  );
}
