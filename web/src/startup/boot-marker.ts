// The boot-ready marker on the root element: set once the application rendered without a fatal
// identity error, removed on unmount and when the failure screen shows. Nothing inside the
// program reads it; it tells an outside observer that the interface came up.

export const k_boot_ready_attribute = 'data-orvane-boot-ready';

export function setBootReady(root: Element | null, ready: boolean): void {
  if (root == null) return;
  if (ready) root.setAttribute(k_boot_ready_attribute, 'true');
  else root.removeAttribute(k_boot_ready_attribute);
}
