// A page built only by the page tests: the real tool store and its operations under the
// browser's own named locks, driven from the test, so that two pages change one document at
// the same time. The document lives on the test's server, read and written synchronously: a
// write has landed before its lock is released, so what the test judges is the lock and the
// re-read inside it, not how fast the browser copies local storage between its processes. It
// is not part of the program.
import type { ToolContext } from '../../../src/tools/framework/derive';
import { favoriteChange, manageChange } from '../../../src/tools/framework/operations';
import { ToolStore } from '../../../src/tools/framework/tool-store';

function call(method: string, key: string, body?: string): string | null {
  const request = new XMLHttpRequest();
  request.open(method, `/store/${encodeURIComponent(key)}`, false);
  request.send(body ?? null);
  if (request.status === 404) return null;
  if (request.status !== 200) throw new Error(`store ${method} ${request.status}`);
  return request.responseText;
}

const shared = {
  getItem: (key: string) => call('GET', key),
  setItem: (key: string, value: string) => void call('PUT', key, value),
  removeItem: (key: string) => void call('DELETE', key),
};
const storage = { ...shared, now: () => Date.now(), local: shared };
const store = new ToolStore({ storage });
const teacher = (teacherId: string): ToolContext => ({ mode: 'teacher', teacherId, currentClass: null, now: Date.now() });

declare global {
  interface Window {
    tools: {
      pin(teacherId: string, toolId: string): Promise<unknown>;
      install(toolId: string): Promise<unknown>;
      read(): unknown;
    };
  }
}

window.tools = {
  pin: (teacherId, toolId) => store.update(favoriteChange(teacher(teacherId), toolId)),
  install: (toolId) => store.update(manageChange(teacher(''), { toolId, operation: 'install' })),
  read: () => store.read(),
};
document.title = 'ready';
