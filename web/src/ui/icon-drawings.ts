// The drawings the interface names itself: every Lucide name its source writes as a string,
// gathered by the build (vite.config.ts). They travel with the shared chunk, so the first
// screen never waits for the icon set; any other name is looked up in the whole set, loaded
// once on first use (icon-catalog.ts). Keyed by the set's PascalCase export names.
export { k_named_drawings } from 'virtual:own-icons';
