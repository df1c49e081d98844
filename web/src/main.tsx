// Entry of the main window's page "index.html".
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { LazyModulesContext, lazyModules } from './app/lazy-modules';
import { isBackgroundLaunch, isDesktop } from './native/bridge';
import { showCurrentWindow } from './native/shell';
import './styles/main.css';

// The window starts hidden; unless this is a background launch it is shown before anything
// else loads, so the user sees the page while it starts.
async function prepareWindow(): Promise<void> {
  if (!isDesktop()) return;
  const background = await isBackgroundLaunch();
  if (!background) await showCurrentWindow();
}

async function start(): Promise<void> {
  await prepareWindow();
  const root = document.getElementById('root');
  if (root == null) return;
  createRoot(root).render(
    <StrictMode>
      <LazyModulesContext.Provider value={lazyModules}>
        <App />
      </LazyModulesContext.Provider>
    </StrictMode>,
  );
}

void start();
