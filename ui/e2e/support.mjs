// Shared machinery of the page tests and the benchmark: build, static server, browser.
import { build as viteBuild } from "vite";
import { build as esbuild } from "esbuild";
import { chromium } from "playwright-core";
import http from "node:http";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const repoDir = path.resolve(uiDir, "..");

export async function buildPage(outDir = path.join(uiDir, "dist"), root = uiDir, config) {
  await viteBuild({
    root,
    configFile: config ?? path.join(uiDir, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

/** The fake host as one classic script, injected before the page's own scripts. */
export async function fakeHostScript() {
  const out = await esbuild({
    entryPoints: [path.join(uiDir, "e2e", "fake-entry.ts")],
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
  });
  return out.outputFiles[0].text;
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/** Serves a built folder on 127.0.0.1; unknown paths answer with the entry page. */
export function serve(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let rel = decodeURIComponent(url.pathname).replace(/^\/+/, "");
    let file = path.resolve(dir, rel || "index.html");
    if (!file.startsWith(path.resolve(dir)) || !fs.existsSync(file) || fs.statSync(file).isDirectory())
      file = path.join(dir, "index.html");
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "lumvo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    permissions: ["clipboard-read", "clipboard-write"],
    viewport: { width: 780, height: 512 },
  });
  for (const p of context.pages()) await p.close();
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A page with the fake host installed; the window follows the page's own size calls. */
export async function openPage(context, baseUrl, fakeScript, config = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  if (config.label === "settings") await page.setViewportSize({ width: 467, height: 448 });
  await page.exposeFunction("__resize", (width, height) =>
    page.setViewportSize({ width: Math.round(width), height: Math.round(height) }),
  );
  await page.addInitScript(`window.__lumvoTestConfig = ${JSON.stringify(config)};`);
  await page.addInitScript(fakeScript);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(baseUrl);
  page.errors = errors;
  return page;
}
