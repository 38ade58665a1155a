import './app.css';
import ChartPopout from './ChartPopout.svelte';
import * as chartStore from './stores/chartStore.js';
import { readPopoutQuery, startPopoutSync } from './lib/popoutSync.js';

// A chart pop-out window: its own stores, filled only by the main window's
// events, and one chart.
const query = readPopoutQuery(window.location.search);

// Browser tests set this flag before the page's modules run, to reach the
// page's stores; the program itself never does.
if (window.__PELLORIN_TEST__ === true) window.__pellorin = { stores: chartStore };

// The main window may give it another chart (its session resumed) or title (its block moved).
startPopoutSync(query.chartId, chartStore, (shown) => app.$set(shown));

const app = new ChartPopout({ target: document.getElementById('app'), props: query });

export default app;
