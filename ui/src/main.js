import './app.css';
import App from './App.svelte';
import * as stores from './stores';
import * as loggerStore from './stores/loggerStore.js';
import * as backendApi from './lib/backendApi.js';
import { mainWindowStarted } from './components/app/startup.js';
import * as chartSync from './lib/chartSync.js';
import RealtimeChart from './components/chart/RealtimeChart.svelte';
import ChartValueSelector from './components/chart/ChartValueSelector.svelte';
import * as chartSetup from './components/chart/chartSetup.js';

// Browser tests set this flag before the page's modules run, to reach the
// page's stores; the program itself never does.
if (window.__PELLORIN_TEST__ === true) {
  window.__pellorin = {
    stores,
    loggerStore,
    // The bridge's verbs that change stores live with the stores; tests reach them beside the commands.
    backendApi: {
      ...backendApi,
      addDeviceManually: stores.addDeviceManually,
      startMonitoring: stores.startMonitoring,
      stopMonitoring: stores.stopMonitoring,
      updateMonitoringSession: stores.updateMonitoringSession,
    },
    chartSync,
    started: mainWindowStarted,
    components: { RealtimeChart, ChartValueSelector },
    chartSetup,
  };
}

const app = new App({ target: document.body });

export default app;
