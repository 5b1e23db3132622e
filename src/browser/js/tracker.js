// Runs at the start of every document of the tab, before the page's own scripts. It counts the
// page's young fetch and XMLHttpRequest requests and stamps the latest DOM mutation, for the
// settle poll.
(() => {
  if (window.__twTracker) return;
  window.__twTracker = true;
  const LONG_REQUEST_MS = 1500;
  const open = new Map();
  let nextId = 0;
  Object.defineProperty(window, '__twPending', {
    configurable: true,
    get() {
      const now = performance.now();
      let young = 0;
      for (const started of open.values()) if (now - started < LONG_REQUEST_MS) young++;
      return young;
    },
  });
  window.__twLastMut = performance.now();
  try {
    new MutationObserver(() => { window.__twLastMut = performance.now(); })
      .observe(document, { subtree: true, childList: true, characterData: true });
  } catch (e) {
    // No observer: the mutation age then runs from the time origin.
  }
  const begin = () => {
    const id = ++nextId;
    open.set(id, performance.now());
    return id;
  };
  if (window.fetch) {
    const originalFetch = window.fetch;
    window.fetch = function (...args) {
      const id = begin();
      let answer;
      try {
        answer = originalFetch.apply(this, args);
      } catch (e) {
        open.delete(id);
        throw e;
      }
      Promise.resolve(answer).then(() => open.delete(id), () => open.delete(id));
      return answer;
    };
  }
  const originalSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...args) {
    const id = begin();
    this.addEventListener('loadend', () => open.delete(id), { once: true });
    return originalSend.apply(this, args);
  };
})();
