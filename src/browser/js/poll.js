(() => document.readyState + ':' + (window.__twPending || 0) + ':' + (document.body ? document.body.innerText.length : 0) + ':' + Math.round(performance.now() - (window.__twLastMut || 0)))()
