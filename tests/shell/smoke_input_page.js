// Runs in the main window of the smoke test that types while the page is
// slow: two fields over the welcome screen, and a page that busies itself
// for a while on every key it takes. It tells the test where the fields are
// ("SMOKE at fields X1 Y1 X2 Y2"), when the first has the focus, and, once
// the second has been pressed and all four keys typed have shown, what each
// field holds; then, slow on each press as well, what they hold once two
// more keys have shown.
(() => {
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`;
  };

  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const field = (top) => {
      const input = document.createElement('input');
      input.style.cssText = `position:fixed;left:40px;top:${top}px;width:200px;height:30px;z-index:99999`;
      document.body.append(input);
      return input;
    };
    const first = field(40);
    const second = field(100);
    const disabled = document.createElement('button');
    disabled.disabled = true;
    disabled.textContent = 'Off';
    disabled.style.cssText = 'position:fixed;left:40px;top:160px;width:200px;height:30px;z-index:99999';
    document.body.append(disabled);
    first.addEventListener('focus', () => console.log('SMOKE focused first'));
    let secondPressed = false;
    second.addEventListener('mousedown', () => { secondPressed = true; });
    // A page busy on every key, as one drawing a large session on a busy machine.
    const busy = () => {
      const until = performance.now() + 150;
      while (performance.now() < until) { /* busy */ }
    };
    window.addEventListener('keydown', busy, true);
    let slowPresses = false;
    window.addEventListener('mousedown', () => slowPresses && busy(), true);
    console.log(`SMOKE at fields ${centre(first)} ${centre(second)} ${centre(disabled)}`);
    await untilTrue(() => secondPressed && first.value.length + second.value.length >= 4);
    console.log(`SMOKE typed first=[${first.value}] second=[${second.value}]`);
    // Then slow on each press too: two clicks and keys right after them.
    slowPresses = true;
    await untilTrue(() => first.value.length + second.value.length >= 6);
    console.log(`SMOKE typed-after-clicks first=[${first.value}] second=[${second.value}]`);
    // A press on a disabled button (it makes no mousedown), then a key.
    slowPresses = false;
    let eight = false;
    window.addEventListener('keydown', (e) => { eight ||= e.key === '8'; });
    await untilTrue(() => eight);
    console.log('SMOKE typed-after-disabled');
  };
  start();
})();
