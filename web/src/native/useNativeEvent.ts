// React binding of the owner-bound event subscription: the mounted component is the owner.
import { useEffect, useRef } from 'react';
import { listen, type NativeEventName, type NativeEvents } from './events';
import { Lifetime } from './lifetime';

export function useNativeEvent<E extends NativeEventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
  onSubscribeError?: (error: unknown) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  const reportError = useRef(onSubscribeError);
  reportError.current = onSubscribeError;

  useEffect(() => {
    const owner = new Lifetime();
    listen(event, (payload) => latest.current(payload), owner).catch((error: unknown) => {
      reportError.current?.(error);
    });
    return () => owner.end();
  }, [event]);
}
