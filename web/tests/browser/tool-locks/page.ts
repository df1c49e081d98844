// A page built only by the page tests: the real tool store and its operations over this
// origin's local storage and the browser's own named locks, driven from the test, so that two
// pages change one document at the same time. It is not part of the program.
import type { ToolContext } from '../../../src/tools/framework/derive';
import { favoriteChange, manageChange } from '../../../src/tools/framework/operations';
import { ToolStore } from '../../../src/tools/framework/tool-store';

const storage = {
  getItem: (key: string) => localStorage.getItem(key),
  setItem: (key: string, value: string) => localStorage.setItem(key, value),
  removeItem: (key: string) => localStorage.removeItem(key),
  now: () => Date.now(),
  local: localStorage,
};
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
