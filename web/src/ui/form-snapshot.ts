// The state of a dialog's form fields, compared to decide whether closing would lose edits.

const k_button_types = new Set(['button', 'submit', 'reset', 'image']);

function fieldValue(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement): unknown {
  if (field instanceof HTMLInputElement) {
    if (field.type === 'checkbox' || field.type === 'radio') return field.checked;
    if (field.type === 'file')
      return [...(field.files ?? [])].map((file) => [file.name, file.size, file.lastModified]);
    return field.value;
  }
  if (field instanceof HTMLSelectElement && field.multiple)
    return [...field.selectedOptions].map((option) => option.value);
  return field.value;
}

// Every input, select and text area inside a form of `root` (buttons excluded), in document
// order, as one comparable text.
export function snapshotForms(root: Element): string {
  const fields = root.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(
    'form input, form select, form textarea',
  );
  const state: unknown[] = [];
  for (const field of fields) {
    if (field instanceof HTMLInputElement && k_button_types.has(field.type)) continue;
    state.push([field.name, field.type, fieldValue(field)]);
  }
  return JSON.stringify(state);
}
