// The chart library as the real-time chart uses it: a line chart on a time
// axis with wheel, pinch and drag zoom and pan, no animation.
import {
  CategoryScale,
  Chart,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  TimeScale,
  Title,
  Tooltip,
} from 'chart.js';
import 'chartjs-adapter-date-fns';
import zoomPlugin from 'chartjs-plugin-zoom';

Chart.register(LineController, LineElement, PointElement, CategoryScale, LinearScale, TimeScale, Title, Tooltip, Legend, zoomPlugin);

const TEXT = 'hsl(210 40% 98%)';
const GRID = 'rgba(0, 0, 0, 0.1)';

const timeOfDay = (ms) => new Date(ms).toLocaleTimeString('en-GB', { hour12: false });

const MAX_TIME_TICKS = 12;

// The time axis makes, measures and writes one tick per step of its unit (a
// second) before it skips all but 12: 300 of them for five minutes, a third
// of the cost of each redraw. A step of as many seconds as keep to 12 ticks
// makes only those.
function tickEvery(scale) {
  const seconds = (scale.max - scale.min) / 1000;
  scale.options.ticks.stepSize = Math.max(1, Math.ceil(seconds / (MAX_TIME_TICKS - 1)));
}

export function createChart(canvas, { title, leftAxisLabel }) {
  return new Chart(canvas, {
    type: 'line',
    data: { datasets: [] },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      // Points are {x: time in ms, y}, sorted by time.
      parsing: false,
      normalized: true,
      interaction: { mode: 'index', intersect: false },
      plugins: {
        title: { display: true, text: title, color: TEXT, font: { size: 14, weight: 'bold' }, padding: { bottom: 15 } },
        legend: {
          position: 'top',
          labels: { color: TEXT, usePointStyle: true, boxWidth: 8, boxHeight: 8, padding: 15, font: { size: 12 } },
        },
        tooltip: {
          backgroundColor: 'rgba(0, 0, 0, 0.8)',
          borderColor: 'rgba(255, 255, 255, 0.2)',
          borderWidth: 1,
          padding: 12,
          titleFont: { size: 13, weight: 'bold' },
          bodyFont: { size: 12 },
          titleColor: TEXT,
          bodyColor: TEXT,
          callbacks: {
            title: (items) => (items.length ? timeOfDay(items[0].parsed.x) : ''),
            label: (item) => `${item.dataset.label}: ${item.parsed.y.toFixed(3)}`,
          },
        },
        zoom: {
          zoom: { wheel: { enabled: true, speed: 0.1 }, pinch: { enabled: true }, mode: 'xy' },
          pan: { enabled: true, mode: 'xy' },
        },
      },
      scales: {
        x: {
          type: 'time',
          time: { unit: 'second', displayFormats: { second: 'HH:mm:ss' } },
          afterDataLimits: tickEvery,
          ticks: { maxTicksLimit: 12, minRotation: 0, maxRotation: 45, color: TEXT, font: { size: 11 } },
          title: { display: true, text: 'Time', color: TEXT, font: { size: 12 } },
          grid: { color: GRID },
        },
        y: {
          type: 'linear',
          position: 'left',
          ticks: { color: TEXT, font: { size: 11 } },
          title: { display: true, text: leftAxisLabel, color: TEXT, font: { size: 12 } },
          grid: { color: GRID },
        },
      },
    },
  });
}

/**
 * Puts the datasets into the chart in place, by position, and redraws
 * without animation. A dataset hidden through the legend stays hidden with
 * its series (by key), wherever that series now sits.
 */
export function showDatasets(chart, datasets) {
  const current = chart.data.datasets;
  const legendHidden = new Set(current.filter((d, i) => !chart.isDatasetVisible(i)).map((d) => d.key));
  current.length = Math.min(current.length, datasets.length);
  datasets.forEach((dataset, i) => {
    if (i < current.length) Object.assign(current[i], dataset);
    else current.push(dataset);
  });
  datasets.forEach((dataset, i) => chart.setDatasetVisibility(i, !legendHidden.has(dataset.key)));
  chart.update('none');
}

/** Draws the chart under a new title; the same title draws nothing anew. */
export function showTitle(chart, title) {
  const options = chart.options.plugins.title;
  if (options.text === title) return;
  options.text = title;
  chart.update('none');
}

const TRANSPARENT = /^(transparent|rgba\(.*,\s*0\))$/;

/** The colour an element is seen on: its own background or that of the nearest ancestor with one. */
function backgroundBehind(element) {
  for (let node = element; node; node = node.parentElement) {
    const colour = getComputedStyle(node).backgroundColor;
    if (colour && !TRANSPARENT.test(colour)) return colour;
  }
  return getComputedStyle(document.documentElement).getPropertyValue('--color-background') || 'black';
}

/**
 * The chart as a PNG image (a Blob, to `done`) on the background it is shown
 * on: the drawing itself is transparent, and its light texts would be
 * unreadable on the white or chequered backdrop of an image viewer.
 */
export function chartImage(chart, done) {
  const drawing = chart.canvas;
  const image = document.createElement('canvas');
  image.width = drawing.width;
  image.height = drawing.height;
  const context = image.getContext('2d');
  context.fillStyle = backgroundBehind(drawing);
  context.fillRect(0, 0, image.width, image.height);
  context.drawImage(drawing, 0, 0);
  image.toBlob(done, 'image/png');
}
