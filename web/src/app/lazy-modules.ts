// The modules the main window loads on first use: the tool pages and the spreadsheet library.
// Handing the loaders around as one table (instead of importing them where they are used)
// keeps them out of the main module and lets tests substitute them.
import { createContext, type ComponentType } from 'react';

export type ToolPageId = 'RandomPicker' | 'Countdown' | 'LearningTasks' | 'Pets' | 'TeachingTools';

export interface LazyModules {
  // Every tool page receives one argument, its host (see tools/framework/ToolHost.tsx).
  readonly toolPages: Readonly<Record<ToolPageId, () => Promise<{ default: ComponentType<{ readonly host: unknown }> }>>>;
  readonly spreadsheet: () => Promise<unknown>;
}

export const lazyModules: LazyModules = {
  toolPages: {
    RandomPicker: () => import('../tools/RandomPicker'),
    Countdown: () => import('../tools/Countdown'),
    LearningTasks: () => import('../tools/LearningTasks'),
    Pets: () => import('../tools/Pets'),
    TeachingTools: () => import('../tools/TeachingTools'),
  },
  spreadsheet: () => import('exceljs/dist/exceljs.min.js'),
};

export const LazyModulesContext = createContext<LazyModules>(lazyModules);
