// Calls on both sides: the classroom's receiver (made by the root), its incoming-call panel and
// the classroom notices; the teacher's call history and compose dialog; the call details both
// share.
import type { Registry } from '../app/registry';
import { CallDetailsDialog } from './CallDetailsDialog';
import { CallPanel } from './CallPanel';
import { CallsView } from './CallsView';
import { ComposeDialog } from './ComposeDialog';
import { NoticesView } from './NoticesView';
import { useCallReceiver } from './useCallReceiver';

export function register(registry: Registry): void {
  registry.wire('callReceiver', useCallReceiver);
  registry.overlay(CallPanel);
  registry.view('notices', ['classroom'], NoticesView);
  registry.dialog('call-details', CallDetailsDialog);
  registry.view('calls', ['teacher'], CallsView);
  registry.dialog('call', ComposeDialog);
}
