// What the page renders after start-up: the application root inside an error boundary whose
// failure screen replaces the whole application, and the boot-ready marker. Once the first
// screen is painted, the lazily registered screens are fetched, so later views open at once.
import { Component, useEffect, useLayoutEffect, type ReactNode } from 'react';
import { AppRoot } from '../app/AppRoot';
import type { Registry } from '../app/registry';
import type { Runtime } from '../identity/runtime';
import { setBootReady } from './boot-marker';
import { FailureScreen } from './FailureScreen';

interface BoundaryProps {
  readonly registry: Registry;
  // Brings the main window forward; its failure is ignored.
  readonly showWindow: () => Promise<unknown>;
  readonly children: ReactNode;
}

export class RenderBoundary extends Component<BoundaryProps, { error: unknown; failed: boolean }> {
  override state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  // A background start of a bound classroom computer renders into a hidden window, and a
  // failure in its first render leaves no tray icon either: the failure screen is only seen
  // once the window is brought forward.
  override componentDidCatch() {
    this.props.showWindow().catch(() => {});
  }

  override render() {
    if (this.state.failed) {
      return <FailureScreen error={this.state.error} stage="render" emergencyScreen={this.props.registry.emergencyScreen} />;
    }
    return this.props.children;
  }
}

// A hidden window paints no frame; the screens are fetched after this long all the same.
export const k_preload_fallback_ms = 1_000;

function ScreenPreload({ registry }: { readonly registry: Registry }) {
  useEffect(() => {
    let started = false;
    const start = () => {
      if (started) return;
      started = true;
      // A screen that failed to load fails again, visibly, when it is opened.
      registry.preloadScreens().catch(() => {});
    };
    // The task after the next frame: the first screen is on the display by then.
    const frame = requestAnimationFrame(() => setTimeout(start, 0));
    const timer = setTimeout(start, k_preload_fallback_ms);
    return () => {
      started = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [registry]);
  return null;
}

// Set in the commit that puts the application into the page, so an observer sees the marker
// with the screen rather than after the browser's next frame.
function ReadyMarker({ ready }: { readonly ready: boolean }) {
  useLayoutEffect(() => {
    const root = document.getElementById('root');
    setBootReady(root, ready);
    return () => setBootReady(root, false);
  }, [ready]);
  return null;
}

interface BootProps {
  readonly runtime: Runtime;
  readonly registry: Registry;
  readonly showClassroomWindow: () => Promise<unknown>;
}

export function Boot({ runtime, registry, showClassroomWindow }: BootProps) {
  return (
    <RenderBoundary registry={registry} showWindow={showClassroomWindow}>
      <AppRoot runtime={runtime} registry={registry} />
      <ReadyMarker ready={runtime.fatalError == null} />
      <ScreenPreload registry={registry} />
    </RenderBoundary>
  );
}
