// Calls on both sides: the classroom's receiver (made by the root), its incoming-call panel and
// the classroom notices; the call details shared with the teacher's call history.
import type { Registry } from '../app/registry';
import { CallDetailsDialog } from './CallDetailsDialog';
import { CallPanel } from './CallPanel';
import { NoticesView } from './NoticesView';
import { useCallReceiver } from './useCallReceiver';

export function register(registry: Registry): void {
  registry.wire('callReceiver', useCallReceiver);
  registry.overlay(CallPanel);
  registry.view('notices', ['classroom'], NoticesView);
  registry.dialog('call-details', CallDetailsDialog);
}
