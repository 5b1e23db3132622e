// The page with its open shadow roots written inline, or null when it has none. Scripts, styles,
// templates, noscript and svg content, comments and the page's doctype are left out.
(() => {
  if (!Array.from(document.querySelectorAll('*')).some((el) => el.shadowRoot)) return null;
  const skipped = new Set(['script', 'style', 'noscript', 'template', 'svg']);
  const voids = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source',
    'track', 'wbr']);
  const text = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const quoted = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
  const out = [];
  const write = (node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      out.push(text(node.data));
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const name = node.localName;
    if (skipped.has(name)) return;
    out.push('<' + name);
    for (const attribute of node.attributes) out.push(' ' + attribute.name + '="' + quoted(attribute.value) + '"');
    out.push('>');
    if (voids.has(name)) return;
    if (node.shadowRoot) for (const child of node.shadowRoot.childNodes) write(child);
    for (const child of node.childNodes) write(child);
    out.push('</' + name + '>');
  };
  write(document.documentElement);
  return '<!doctype html>' + out.join('');
})()
