// The pet drawing module shared by the pet window and the class pets tool page.
import './PetSprite.css';

export interface PetSpriteProps {
  readonly pet: { readonly id: string } | null;
}

export function PetSprite({ pet }: PetSpriteProps) {
  if (pet == null) return null;
  return <div className="pet-sprite" data-pet={pet.id} />;
}
