// Icons from the Lucide set, by kebab, snake, spaced or PascalCase name; unknown names draw
// a plain circle so a wrong name never breaks a screen. A name outside the interface's own
// drawings keeps its place empty until the whole set has loaded (icon-lookup.ts).
import { useSyncExternalStore } from 'react';
import { iconLookup } from './icon-lookup';

export interface IconProps {
  readonly name: string;
  readonly size?: number;
  readonly className?: string;
}

export function Icon({ name, size = 20, className }: IconProps) {
  useSyncExternalStore(iconLookup.subscribe, iconLookup.getSnapshot);
  const Drawing = iconLookup.iconFor(name);
  if (Drawing == null) {
    return <svg width={size} height={size} aria-hidden="true" focusable="false" className={className} />;
  }
  return <Drawing size={size} strokeWidth={1.7} aria-hidden="true" focusable="false" className={className} />;
}
