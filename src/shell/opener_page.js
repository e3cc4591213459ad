// Injected after the bridge into the main view: a link meant for a new
// window (target "_blank", or Ctrl or Shift held) opens in the user's own
// browser or mail program instead of inside the app.
(() => {
  'use strict';
  if (!window.__quenfold) return;
  const outside = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const wantsNewWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch {
      return;
    }
    if (!wantsNewWindow || !outside.has(url.protocol)) return;
    event.preventDefault();
    window.__quenfold.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error(error);
    });
  });
})();
