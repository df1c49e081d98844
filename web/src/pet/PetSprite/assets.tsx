// The asset provider: one web pet manifest per page, shared by every sprite below it. While the
// document is hidden it marks the page paused ("data-pet-paused"), which stops all sprite
// animations.
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { createPetManifestStore, k_empty_asset_set, type PetAssetSet, type PetManifestStore } from './manifest';

const AssetContext = createContext<PetManifestStore | null>(null);

export function PetAssetProvider({ children }: { readonly children: ReactNode }) {
  const [store, setStore] = useState<PetManifestStore | null>(null);
  useEffect(() => {
    const made = createPetManifestStore({
      fetch: (path, init) => window.fetch(path, init),
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
    });
    setStore(made);
    const paused = () => {
      document.documentElement.dataset.petPaused = document.visibilityState === 'hidden' ? 'true' : 'false';
    };
    paused();
    document.addEventListener('visibilitychange', paused);
    return () => {
      made.close();
      document.removeEventListener('visibilitychange', paused);
    };
  }, []);
  return <AssetContext.Provider value={store}>{children}</AssetContext.Provider>;
}

const noStore = {
  subscribe: () => () => undefined,
  getSnapshot: () => k_empty_asset_set,
};

export function usePetAssets(): PetAssetSet {
  const store = useContext(AssetContext) ?? noStore;
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}
