// Small DOM helpers. Texts from the server or the agent (host names, user
// names, status texts) only ever become text nodes, never markup.

// An element with attributes (`on…` functions become listeners, `class`,
// `dataset` and plain properties otherwise) and children (nodes or texts).
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs ?? {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'class') el.className = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k in el && typeof v !== 'string') el[k] = v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

// Replaces an element's children.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

// A modal dialog; resolves with the value of the button pressed (or null
// when closed with Escape). `body` is a node or a text.
export function dialog({ title, body, buttons }) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'modal' });
    const finish = (value) => {
      dlg.close();
      dlg.remove();
      resolve(value);
    };
    dlg.append(
      h('h2', {}, title),
      h('div', { class: 'modal-body' }, body),
      h(
        'div',
        { class: 'modal-buttons' },
        buttons.map((b) =>
          h('button', { type: 'button', class: b.class ?? '', onclick: () => finish(b.value) }, b.label),
        ),
      ),
    );
    dlg.addEventListener('cancel', (e) => {
      e.preventDefault();
      finish(null);
    });
    document.body.append(dlg);
    dlg.showModal();
    dlg.querySelector('button.primary, button.danger')?.focus();
  });
}

// A yes/no question; true only for the confirming button.
export async function confirmAction(title, text, yesLabel, { danger = false } = {}) {
  const answer = await dialog({
    title,
    body: text,
    buttons: [
      { label: 'Abbrechen', value: false },
      { label: yesLabel, value: true, class: danger ? 'danger' : 'primary' },
    ],
  });
  return answer === true;
}

// "12.03.2025, 14:05" for Unix seconds; "–" for none.
export function formatTime(unixSeconds) {
  if (unixSeconds === null || unixSeconds === undefined) return '–';
  return new Date(unixSeconds * 1000).toLocaleString('de-DE', { dateStyle: 'short', timeStyle: 'short' });
}

// "1,5 MB" and the like.
export function formatBytes(n) {
  const units = ['Bytes', 'KB', 'MB', 'GB', 'TB'];
  let v = Number(n) || 0;
  let i = 0;
  while (v >= 1000 && i < units.length - 1) {
    v /= 1000;
    i++;
  }
  return `${i === 0 ? v : v.toLocaleString('de-DE', { maximumFractionDigits: 1 })} ${units[i]}`;
}

// A support code as "123 456 789" while it is typed.
export function groupCode(text) {
  const digits = String(text).replace(/\D/g, '').slice(0, 9);
  return digits.replace(/(\d{3})(?=\d)/g, '$1 ');
}

// A message with a single button.
export async function inform(title, text) {
  await dialog({ title, body: text, buttons: [{ label: 'OK', value: true, class: 'primary' }] });
}
