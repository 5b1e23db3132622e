(() => document.documentElement.scrollHeight > window.innerHeight * 2)()
