// Calls on both sides: the classroom's receiver (made by the root), its incoming-call panel and
// the classroom notices; the teacher's call history and compose dialog; the call details both
// share.
import type { Registry } from '../app/registry';
import { lazyScreen } from '../app/lazy-screen';
import { useCallReceiver } from './useCallReceiver';

const CallDetailsDialog = lazyScreen(() => import('./CallDetailsDialog'), 'CallDetailsDialog');
const CallPanel = lazyScreen(() => import('./CallPanel'), 'CallPanel');
const CallsView = lazyScreen(() => import('./CallsView'), 'CallsView');
const ComposeDialog = lazyScreen(() => import('./ComposeDialog'), 'ComposeDialog');
const NoticesView = lazyScreen(() => import('./NoticesView'), 'NoticesView');

export function register(registry: Registry): void {
  registry.wire('callReceiver', useCallReceiver);
  registry.overlay(CallPanel);
  registry.view('notices', ['classroom'], NoticesView);
  registry.dialog('call-details', CallDetailsDialog);
  registry.view('calls', ['teacher'], CallsView);
  registry.dialog('call', ComposeDialog);
}
