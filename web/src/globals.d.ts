// Values the build writes into the bundle (see vite.config.ts).
declare const __ORVANE_CLASSROOM_API_BASE__: string;
declare const __ORVANE_UPDATE_ORIGIN__: string;
declare const __ORVANE_SITE_ORIGIN__: string;
declare const __ORVANE_VERSION__: string;
declare const __ORVANE_TOKEN_PREFIXES__: readonly string[];

// The drawings the interface's source names, gathered by the build (vite.config.ts).
declare module 'virtual:own-icons' {
  import type { LucideIcon } from 'lucide-react';
  export const k_named_drawings: Readonly<Record<string, LucideIcon>>;
}
