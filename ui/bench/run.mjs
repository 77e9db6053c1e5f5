// Bundle size against a bare one-component page built the same way, and the page's cost per
// streamed piece in Chromium against a page that appends the same pieces to one text node.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  buildPage,
  fakeHostScript,
  launchBrowser,
  openPage,
  serve,
  uiDir,
} from "../e2e/support.mjs";

const PIECES = 20000;
const PER_TASK = 10;

function sizes(dir) {
  const files = fs.readdirSync(path.join(dir, "assets"));
  const total = (ext) =>
    files.filter((f) => f.endsWith(ext)).reduce((n, f) => n + fs.statSync(path.join(dir, "assets", f)).size, 0);
  return { js: total(".js"), css: total(".css") };
}

async function bundleSize() {
  const ours = sizes(await buildPage());
  const bareOut = fs.mkdtempSync(path.join(os.tmpdir(), "lumvo-bare-"));
  const bareRoot = path.join(uiDir, "bench", "bare");
  const bare = sizes(await buildPage(bareOut, bareRoot, path.join(bareRoot, "vite.config.ts")));
  fs.rmSync(bareOut, { recursive: true, force: true });
  const oursTotal = ours.js + ours.css;
  const bareTotal = bare.js + bare.css;
  console.log(`bundle: page ${oursTotal} B (script ${ours.js} B, style ${ours.css} B)`);
  console.log(`bundle: bare page ${bareTotal} B (script ${bare.js} B, style ${bare.css} B)`);
  console.log(`bundle: ratio ${(oursTotal / bareTotal).toFixed(2)} x; script under 150 KB: ${ours.js < 150 * 1024}`);
}

/** Streams the pieces in tasks of PER_TASK, as a network stream arrives, counting frames. */
async function stream(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "TaskDuration").value;
  };
  const before = await metric();
  const wallStart = Date.now();
  const result = await page.evaluate(
    async ({ pieces, perTask }) => {
      let frames = 0;
      let running = true;
      const tick = () => {
        frames++;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const sizeCallsBefore = window.__setSizeCalls;
      for (let i = 0; i < pieces; i += perTask) {
        for (let j = 0; j < perTask; j++) window.__fake.emitHost("ai-chunk", { content: "word " });
        await new Promise((r) => setTimeout(r, 0));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      running = false;
      return { frames, refits: window.__setSizeCalls - sizeCallsBefore };
    },
    { pieces: PIECES, perTask: PER_TASK },
  );
  const seconds = (await metric()) - before;
  console.log(`  (task time ${seconds.toFixed(2)} s over ${(Date.now() - wallStart) / 1000} s wall)`);
  await cdp.detach();
  return { ...result, microsPerPiece: (seconds * 1e6) / PIECES };
}

async function streamCost() {
  const dist = path.join(uiDir, "dist");
  const fake = await fakeHostScript();
  const ours = await serve(dist);
  const reference = await serve(path.join(uiDir, "bench", "reference"));
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser.context, ours.url, fake, { holdAnswers: true });
    await page.waitForSelector("[data-testid=overlay]");
    await page.fill("[data-testid=composer-input]", "stream please");
    await page.press("[data-testid=composer-input]", "Enter");
    await page.waitForSelector(".dots");
    const mine = await stream(page);
    const text = await page.$$eval("[data-testid=bubble]", (b) => b.at(-1).textContent.length);
    if (text !== PIECES * 5) throw new Error(`answer has ${text} characters`);

    const refPage = await browser.context.newPage();
    await refPage.goto(reference.url);
    const ref = await stream(refPage);
    const batchedPage = await browser.context.newPage();
    await batchedPage.goto(`${reference.url}?batched`);
    const batched = await stream(batchedPage);

    console.log(
      `stream: page ${mine.microsPerPiece.toFixed(1)} us/piece main thread, ${mine.refits} re-fits in ${mine.frames} frames`,
    );
    console.log(`stream: reference, one append per piece ${ref.microsPerPiece.toFixed(1)} us/piece`);
    console.log(`stream: reference, one append per task ${batched.microsPerPiece.toFixed(1)} us/piece`);
    console.log(
      `stream: ratio ${(mine.microsPerPiece / ref.microsPerPiece).toFixed(2)} x (per piece), ` +
        `${(mine.microsPerPiece / batched.microsPerPiece).toFixed(2)} x (per task); ` +
        `re-fits per frame ${(mine.refits / mine.frames).toFixed(2)}`,
    );
  } finally {
    await browser.close();
    await ours.close();
    await reference.close();
  }
}

await bundleSize();
await streamCost();
