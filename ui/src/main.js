import './app.css';
import App from './App.svelte';
import * as stores from './stores';
import * as backendApi from './lib/backendApi.js';
import { mainWindowStarted } from './lib/startup.js';
import * as chartSync from './lib/chartSync.js';
import RealtimeChart from './components/chart/RealtimeChart.svelte';
import ChartValueSelector from './components/chart/ChartValueSelector.svelte';

// Browser tests set this flag before the page's modules run, to reach the
// page's stores; the program itself never does.
if (window.__PELLORIN_TEST__ === true) {
  window.__pellorin = {
    stores,
    backendApi,
    chartSync,
    started: mainWindowStarted,
    components: { RealtimeChart, ChartValueSelector },
  };
}

const app = new App({ target: document.body });

export default app;
