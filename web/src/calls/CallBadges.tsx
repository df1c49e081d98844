// The state badge and the audio line of a call, as the classroom and the teacher show them.
import type { CallRecord } from '../data/service-records';
import { Icon } from '../ui/Icon';
import { audioLook, callState, stateLook, type Tone } from './rules';

const k_badge_tones: Readonly<Record<Tone, string>> = { good: 'ready', waiting: 'pending', muted: 'muted' };

export function CallStateBadge({ call, now }: { readonly call: CallRecord; readonly now: number }) {
  return <StateBadge state={callState(call, now)} />;
}

export function StateBadge({ state }: { readonly state: string }) {
  const look = stateLook(state);
  return (
    <span className={`badge badge-${k_badge_tones[look.tone]}`} data-state={state}>
      <Icon name={look.icon} size={14} />
      {look.text}
    </span>
  );
}

export function CallAudioLine({ call, now }: { readonly call: CallRecord; readonly now: number }) {
  const look = audioLook(call, now);
  return (
    <span className="call-meta call-audio">
      <Icon name={look.icon} size={14} /> {look.text}
    </span>
  );
}
