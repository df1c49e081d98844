// The whole Lucide set, keyed by every name it exports a drawing under (canonical names and
// the earlier spellings it still answers to, such as "CircleAlert" and "Trash2"). A chunk of
// its own, loaded on the first name the interface's own drawings lack (icon-drawings.ts).
import * as lucide from 'lucide-react';
import { icons, type LucideIcon } from 'lucide-react';

export const allDrawings: Readonly<Record<string, LucideIcon>> = (() => {
  const drawings = new Set<unknown>(Object.values(icons));
  const named: Record<string, LucideIcon> = {};
  for (const [name, value] of Object.entries(lucide)) if (drawings.has(value)) named[name] = value as LucideIcon;
  return named;
})();
