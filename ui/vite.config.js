import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { resolve } from 'node:path';

// Two pages, one per kind of window; the host embeds everything in dist/.
export default defineConfig({
  plugins: [svelte(), tailwindcss()],
  base: '/',
  clearScreen: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2021',
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        chartPopout: resolve(__dirname, 'chart-popout.html'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.js'],
    environment: 'node',
    // The stores narrate on the console; keep test output to the results.
    silent: true,
    // Limits for a hung case or hook, not speed goals: on a machine busy with
    // other work a case of fake-timer steps has taken several seconds, and a
    // hook's fresh import of the stores more than ten.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
