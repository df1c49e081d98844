// Helpers the teaching rules' tests share.

// Ids in order: `${prefix}1`, `${prefix}2`, …
export function ids(prefix = 'new-'): () => string {
  let n = 0;
  return () => `${prefix}${++n}`;
}

// The message a refused call throws, or "accepted".
export function refusal(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return 'accepted';
}
