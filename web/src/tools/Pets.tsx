// Class pets tool page, loaded on first use; it draws pets with the shared sprite module.
import { PetSprite } from '../pet/PetSprite';
import './Pets.css';

export default function Pets() {
  return <PetSprite pet={null} />;
}
