// The tool page loader: a tool's page module is fetched only when it is first opened or
// installed, after the mode check.
import type { ComponentType } from 'react';
import type { LazyModules, ToolPageId } from '../../app/lazy-modules';
import type { Mode } from '../../frame/views';
import { catalogEntry, modeRefusal } from './catalog';

export const k_msg_no_page = '此插件尚未提供运行组件。';

const k_page_of_runtime: Readonly<Record<string, ToolPageId>> = {
  'builtin:random-picker': 'RandomPicker',
  'builtin:countdown': 'Countdown',
  'builtin:learning-tasks': 'LearningTasks',
  'builtin:pets': 'Pets',
  'builtin:timetable': 'TeachingTools',
  'builtin:memos': 'TeachingTools',
  'builtin:plans': 'TeachingTools',
};

// Every page receives one argument, its host (see ToolHost).
export type ToolPage = ComponentType<{ readonly host: unknown }>;

export async function loadToolPage(toolId: string, mode: Mode, modules: LazyModules): Promise<ToolPage> {
  const refusal = modeRefusal(toolId, mode);
  if (refusal != null) throw new Error(refusal);
  const runtime = catalogEntry(toolId)?.runtime ?? '';
  const page = Object.hasOwn(k_page_of_runtime, runtime) ? k_page_of_runtime[runtime] : undefined;
  if (page == null || !Object.hasOwn(modules.toolPages, page)) throw new Error(k_msg_no_page);
  const loaded = await modules.toolPages[page]();
  return loaded.default as ToolPage;
}
