// Offers one file of the given size as a download, as the chart's export
// does (a blob: link with a download name), and tells the test of every
// toast shown (a failed read of the offer is told as one).
(() => {
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const shown = new Set();
    window.__pellorin.stores.notifications.subscribe((list) => {
      for (const toast of list.filter((t) => !shown.has(t.id))) {
        shown.add(toast.id);
        console.log(`SMOKE toast ${toast.title}: ${toast.message}`);
      }
    });
    const url = URL.createObjectURL(new Blob([new Uint8Array(@SIZE@).fill(97)]));
    const link = document.createElement('a');
    link.href = url;
    link.download = 'offered.csv';
    document.body.appendChild(link);
    link.click();
    link.remove();
    // The address is kept for the page's life: a loaded machine may ask
    // for the bytes much later than the chart's own release allows for.
    console.log('SMOKE offered');
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
