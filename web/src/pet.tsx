// Entry of the pet window's page "pet-desktop.html".
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PetWindow } from './pet-window/PetWindow';
import { PetAssetProvider } from './pet/PetSprite';
import './pet/pet.css';

const root = document.getElementById('root');
if (root != null) {
  createRoot(root).render(
    <StrictMode>
      <PetAssetProvider>
        <PetWindow />
      </PetAssetProvider>
    </StrictMode>,
  );
}
