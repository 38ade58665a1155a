import './app.css';
import ChartPopout from './ChartPopout.svelte';

const app = new ChartPopout({ target: document.getElementById('app') });

export default app;
