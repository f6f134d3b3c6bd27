import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  base: '/',
  // The script as ASCII: a single character beyond Latin-1 makes the web view hold the whole source twice as wide.
  esbuild: { charset: 'ascii' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.js'],
    setupFiles: ['src/test/jsdom_setup.js'],
    // Fresh module imports (after vi.resetModules) are transformed again: seconds each on a loaded machine.
    hookTimeout: 30000,
    testTimeout: 30000,
  },
});
