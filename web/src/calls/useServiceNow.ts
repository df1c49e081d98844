// The service clock, read again every second so that states and expiries follow it.
import { useEffect, useState } from 'react';

export interface ServiceClockSource {
  now(): number;
}

export function useServiceNow(source: ServiceClockSource, intervalMs = 1_000): number {
  const [now, setNow] = useState(() => source.now());
  useEffect(() => {
    setNow(source.now());
    const timer = setInterval(() => setNow(source.now()), intervalMs);
    return () => clearInterval(timer);
  }, [source, intervalMs]);
  return now;
}
