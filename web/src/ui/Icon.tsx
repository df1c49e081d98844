// Icons from the Lucide set, by kebab, snake, spaced or PascalCase name; unknown names draw
// a plain circle so a wrong name never breaks a screen.
import * as lucide from 'lucide-react';
import { icons, type LucideIcon } from 'lucide-react';

// The set's canonical names plus the names it still answers to under earlier spellings
// ("circle-alert", "trash-2"), which the interface's texts use.
const iconSet: Readonly<Record<string, LucideIcon>> = (() => {
  const drawings = new Set<unknown>(Object.values(icons));
  const named: Record<string, LucideIcon> = {};
  for (const [name, value] of Object.entries(lucide)) if (drawings.has(value)) named[name] = value as LucideIcon;
  return named;
})();

function pascalCase(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter((part) => part !== '')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join('');
}

export function iconFor(name: string): LucideIcon {
  if (Object.hasOwn(iconSet, name)) return iconSet[name]!;
  const pascal = pascalCase(name);
  if (Object.hasOwn(iconSet, pascal)) return iconSet[pascal]!;
  return icons.Circle;
}

export interface IconProps {
  readonly name: string;
  readonly size?: number;
  readonly className?: string;
}

export function Icon({ name, size = 20, className }: IconProps) {
  const Drawing = iconFor(name);
  return <Drawing size={size} strokeWidth={1.7} aria-hidden="true" focusable="false" className={className} />;
}
