// What the driver asks of a page, as expressions the probe evaluates in its own script world
// beside the page's scripts: it sees the document as a user would, not the page's globals.
// Each expression is synchronous and answers plain JSON; the driver polls it until it holds.

// Finding things the way a user does: by the text they read on them.
const k_library = String.raw`
const norm = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
const shown = (element) => {
  if (!element || !element.isConnected) return false;
  if (element.closest('[hidden], [aria-hidden="true"], [inert]')) return false;
  const style = getComputedStyle(element);
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  return element.getClientRects().length > 0;
};
const enabled = (element) =>
  !element.disabled && element.getAttribute('aria-disabled') !== 'true' && !element.closest('fieldset[disabled]');
const labelText = (label) => norm(label.textContent).replace(/\s*\*$/, '');
// The top-most open dialog holds the user's attention; otherwise the whole page.
const scope = () => {
  const dialogs = [...document.querySelectorAll('dialog[open], [role="dialog"], [role="alertdialog"]')]
    .filter(shown);
  return dialogs.length ? dialogs[dialogs.length - 1] : document;
};
const clickables = 'button, a[href], [role="button"], [role="tab"], [role="menuitem"], ' +
  '[role="menuitemradio"], [role="option"], [role="radio"], [role="switch"], [role="link"], summary, ' +
  'input[type="button"], input[type="submit"], input[type="checkbox"], input[type="radio"]';
const byText = (root, selector, text) => [...root.querySelectorAll(selector)].filter((element) =>
  shown(element) && (norm(element.textContent) === text || element.getAttribute('aria-label') === text ||
    element.getAttribute('title') === text || (element.labels && [...element.labels].some((l) => labelText(l) === text)) ||
    (element.tagName === 'INPUT' && element.value === text)));
// A form control named by its label, aria-label, labelled-by text or placeholder.
const controlsNamed = (root, text, selector) => {
  const found = [];
  for (const label of root.querySelectorAll('label')) {
    if (labelText(label) !== text) continue;
    const control = label.control ?? label.querySelector(selector);
    if (control && control.matches(selector)) found.push(control);
  }
  for (const control of root.querySelectorAll(selector)) {
    const labelledBy = (control.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean)
      .map((id) => norm(document.getElementById(id)?.textContent)).join(' ');
    if (control.getAttribute('aria-label') === text || control.getAttribute('placeholder') === text ||
        control.getAttribute('title') === text || (labelledBy !== '' && labelledBy === text)) {
      found.push(control);
    }
  }
  return found;
};
const pick = (text, selector, wantShown = true) => {
  for (const root of [scope(), document]) {
    const found = controlsNamed(root, text, selector).filter((c) => !wantShown || shown(c));
    if (found.length) return found[0];
  }
  return null;
};
`;

function program(body) {
  return `(() => {${k_library}\n${body}\n})()`;
}

// The page's visible text.
export function textExpression() {
  return program(`return document.body ? document.body.innerText : '';`);
}

// Clicks the `nth` (from 0, in the document's order) button, link, tab or menu item whose
// trimmed text (or accessible name) is `text`, inside the open dialog first; else the one that
// holds those words (a card with a title and a description). Answers "clicked", "disabled" or
// "missing".
export function clickExpression(text, nth = 0) {
  return program(`
    const text = ${JSON.stringify(text)};
    for (const root of [scope(), document]) {
      const found = byText(root, clickables, text);
      const target = found[${Number(nth)}];
      if (target && enabled(target)) { target.scrollIntoView({ block: 'center' }); target.click(); return 'clicked'; }
      if (target) return 'disabled';
    }
    // Else the words themselves, inside something that takes clicks (a card, a list row).
    for (const root of [scope(), document]) {
      const words = [...root.querySelectorAll('*')].filter((e) => shown(e) && norm(e.textContent) === text);
      for (const word of ${Number(nth)} === 0 ? words : []) {
        const target = word.closest(clickables);
        if (target && shown(target)) {
          if (!enabled(target)) return 'disabled';
          target.scrollIntoView({ block: 'center' });
          target.click();
          return 'clicked';
        }
      }
    }
    return 'missing';`);
}

// Types `value` into the input or text area named `label`, as React hears typing: the value set
// beside the page's own bookkeeping, then an input event. Answers "filled" or "missing".
export function fillExpression(label, value) {
  return program(`
    const control = pick(${JSON.stringify(label)}, 'input:not([type="file"]), textarea, [contenteditable="true"]');
    if (!control) return 'missing';
    if (!enabled(control) || control.readOnly) return 'disabled';
    control.focus();
    const value = ${JSON.stringify(value)};
    if (control.isContentEditable) {
      control.textContent = value;
    } else {
      const prototype = control.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(prototype, 'value').set.call(control, value);
    }
    control.dispatchEvent(new Event('input', { bubbles: true }));
    control.dispatchEvent(new Event('change', { bubbles: true }));
    return 'filled';`);
}

// Chooses the option whose text (or value) is `option` in the <select> named `label`, or, for a
// picker made of a button and a list, opens it and clicks the option. Answers "chosen",
// "no-option", "opened" (a list opened; the driver asks again) or "missing".
export function chooseExpression(label, option) {
  return program(`
    const option = ${JSON.stringify(option)};
    const select = pick(${JSON.stringify(label)}, 'select');
    if (select) {
      if (!enabled(select)) return 'disabled';
      const index = [...select.options].findIndex((o) => norm(o.textContent) === option || o.value === option);
      if (index < 0) return 'no-option';
      select.selectedIndex = index;
      select.dispatchEvent(new Event('input', { bubbles: true }));
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return 'chosen';
    }
    const listed = [...document.querySelectorAll('[role="option"], [role="menuitemradio"]')]
      .filter((o) => shown(o) && norm(o.textContent) === option);
    if (listed.length) { listed[0].click(); return 'chosen'; }
    const opener = pick(${JSON.stringify(label)}, 'button, [role="combobox"], [aria-haspopup]');
    if (opener && enabled(opener)) { opener.click(); return 'opened'; }
    return 'missing';`);
}

// Hands the files to the file input named `label` (its label, aria-label or title, or the text
// of the button next to it), as a user's choice in the file chooser would: the input's files
// set, then its change event. `files` are {name, type, base64}. Answers "set" or "missing".
export function setFilesExpression(label, files) {
  return program(`
    const text = ${JSON.stringify(label)};
    let input = pick(text, 'input[type="file"]', false);
    if (!input) {
      for (const root of [scope(), document]) {
        for (const button of byText(root, clickables, text)) {
          let box = button.parentElement;
          for (let depth = 0; box && depth < 4 && !input; depth += 1, box = box.parentElement) {
            input = box.querySelector('input[type="file"]');
          }
          if (input) break;
        }
        if (input) break;
      }
    }
    if (!input) return 'missing';
    const transfer = new DataTransfer();
    for (const file of ${JSON.stringify(files)}) {
      const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], file.name, { type: file.type }));
    }
    input.files = transfer.files;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return 'set';`);
}
