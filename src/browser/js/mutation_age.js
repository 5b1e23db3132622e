(() => Math.round(performance.now() - (window.__twLastMut || 0)))()
