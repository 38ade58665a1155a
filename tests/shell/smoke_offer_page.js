// Offers one file of the given size as a download, as the chart's export
// does (a blob: link with a download name).
(() => {
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const url = URL.createObjectURL(new Blob([new Uint8Array(@SIZE@).fill(97)]));
    const link = document.createElement('a');
    link.href = url;
    link.download = 'offered.csv';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    console.log('SMOKE offered');
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
