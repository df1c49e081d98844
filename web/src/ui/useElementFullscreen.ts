// Full screen for one element of a page (WebKitGTK's element full screen in the program): the
// flag follows the document's own changes, a refusal goes to the caller, and an element that
// goes away leaves full screen with it.
import { useEffect, useRef, useState } from 'react';

export function useElementFullscreen<T extends HTMLElement>(onRefused: () => void) {
  const ref = useRef<T>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const refused = useRef(onRefused);
  refused.current = onRefused;
  useEffect(() => {
    const onChange = () => setFullscreen(document.fullscreenElement != null && document.fullscreenElement === ref.current);
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      document.removeEventListener('fullscreenchange', onChange);
      if (document.fullscreenElement != null && document.fullscreenElement === ref.current) void document.exitFullscreen().catch(() => {});
    };
  }, []);
  const toggle = async () => {
    try {
      if (fullscreen) await document.exitFullscreen();
      else await ref.current!.requestFullscreen();
    } catch {
      refused.current();
    }
  };
  return { ref, fullscreen, toggle };
}
