// What the page renders after start-up: the application root inside an error boundary whose
// failure screen replaces the whole application, and the boot-ready marker.
import { Component, useEffect, type ReactNode } from 'react';
import { AppRoot } from '../app/AppRoot';
import type { Registry } from '../app/registry';
import type { Runtime } from '../identity/runtime';
import { setBootReady } from './boot-marker';
import { FailureScreen } from './FailureScreen';

interface BoundaryProps {
  readonly registry: Registry;
  readonly children: ReactNode;
}

export class RenderBoundary extends Component<BoundaryProps, { error: unknown; failed: boolean }> {
  override state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  override render() {
    if (this.state.failed) {
      return <FailureScreen error={this.state.error} stage="render" emergencyScreen={this.props.registry.emergencyScreen} />;
    }
    return this.props.children;
  }
}

function ReadyMarker({ ready }: { readonly ready: boolean }) {
  useEffect(() => {
    const root = document.getElementById('root');
    setBootReady(root, ready);
    return () => setBootReady(root, false);
  }, [ready]);
  return null;
}

export function Boot({ runtime, registry }: { readonly runtime: Runtime; readonly registry: Registry }) {
  return (
    <RenderBoundary registry={registry}>
      <AppRoot runtime={runtime} registry={registry} />
      <ReadyMarker ready={runtime.fatalError == null} />
    </RenderBoundary>
  );
}
