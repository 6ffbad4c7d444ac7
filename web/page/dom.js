// Small helpers of the page: building elements, names, sizes and times, download links.

export const $ = (id) => document.getElementById(id);

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'role' || key.startsWith('data-') || key.startsWith('aria-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

// A table of text cells under its column heads, in a box that scrolls on a narrow screen.
export function tableOf(head, rows) {
  const table = el('table', { class: 'flights' },
    el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { scope: 'col', text: h })))),
    el('tbody', {}, ...rows.map((r) => el('tr', {}, ...r.map((c) => el('td', { text: c == null ? '' : String(c) }))))));
  return el('div', { class: 'table-wrap' }, table);
}

export function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function downloadLink(name, bytes, type, text = name) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  return el('a', { href: url, download: name, class: 'download', text });
}

export function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

export function timeStamp(date = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}_` +
      `${p(date.getHours())}-${p(date.getMinutes())}-${p(date.getSeconds())}`;
}

// What a caught error says, for a line of the page.
export function errorText(error) {
  return error && error.message ? error.message : String(error);
}

export function setModuleState(text, kind = '') {
  const node = $('module-state');
  node.textContent = text;
  node.className = `module-state ${kind}`;
}
