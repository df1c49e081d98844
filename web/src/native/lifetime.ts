// The life of whatever installed an event listener: a mounted component, a running engine.
// A subscription resolves later than it is asked for; when its owner has already ended by
// then, the unsubscribe runs at once, so no listener outlives the code that wanted it.

export class Lifetime {
  #ended = false;
  readonly #endings = new Set<() => void>();

  get ended(): boolean {
    return this.#ended;
  }

  // Runs `action` when the lifetime ends, or at once when it has ended already.
  onEnd(action: () => void): () => void {
    if (this.#ended) {
      action();
      return () => {};
    }
    this.#endings.add(action);
    return () => this.#endings.delete(action);
  }

  end(): void {
    if (this.#ended) return;
    this.#ended = true;
    const endings = [...this.#endings];
    this.#endings.clear();
    for (const action of endings) {
      try {
        action();
      } catch (error) {
        console.error('clean-up at the end of a lifetime failed', error);
      }
    }
  }
}
