// A refusal shown where the change was asked for; nothing while there is none.
export function ErrorLine({ message }: { readonly message: string }) {
  if (message === '') return null;
  return (
    <p className="teaching-error" role="alert">
      {message}
    </p>
  );
}
