// Entry of the pet window's page "pet-desktop.html".
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PetSprite } from './pet/PetSprite';
import './pet/pet.css';

const root = document.getElementById('root');
if (root != null) {
  createRoot(root).render(
    <StrictMode>
      <PetSprite pet={null} />
    </StrictMode>,
  );
}
