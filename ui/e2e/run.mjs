// Page tests in Debian's Chromium against the built page on 127.0.0.1, fake host injected.
// Screenshots go to <repo>/build/screenshots/ui/. Exits non-zero when a test fails.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { buildPage, fakeHostScript, launchBrowser, openPage, repoDir, serve } from "./support.mjs";

const shots = path.join(repoDir, "build", "screenshots", "ui");
fs.mkdirSync(shots, { recursive: true });

const SIGNED_IN_ROWS = [
  { id: 3, title: "Binary search in Rust, iterative or recursive?", updated_at: Date.UTC(2026, 11, 15, 9) },
  { id: 2, title: "Interview: tell me about a conflict", updated_at: Date.UTC(2026, 11, 2, 9) },
  { id: 1, title: "🖥️ What does this error mean", updated_at: Date.UTC(2026, 10, 20, 9) },
];

const tests = [];
const test = (name, fn, config = {}) => tests.push({ name, fn, config });

const viewport = (page) => page.viewportSize();
const shot = (page, name) =>
  page.screenshot({ path: path.join(shots, `${name}.png`), omitBackground: true });
const waitSize = (page, height) =>
  page.waitForFunction((h) => window.innerHeight === h, height, { timeout: 10000 });
const tipOf = (page, testid) =>
  page.$eval(`[data-testid=${testid}]`, (el) => el.getAttribute("data-tip"));

async function ask(page, text) {
  await page.fill("[data-testid=composer-input]", text);
  await page.press("[data-testid=composer-input]", "Enter");
}

test("sign-in card at 780 x 470", async (page) => {
  await page.waitForSelector("text=Welcome to Lumvo");
  await waitSize(page, 470);
  assert.equal(await page.textContent("[data-testid=sign-in]"), "Sign in / Sign up");
  await shot(page, "sign-in-card");
}, { signedOut: true });

test("collapsed overlay keeps the title bar and composer at 135 px", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await waitSize(page, 135);
  assert.equal(viewport(page).width, 780);
  assert.equal(await page.$("[data-testid=messages]"), null);
  assert.ok(await page.isVisible("[data-testid=composer]"));
  const composer = await page.$eval("[data-testid=composer]", (el) => el.getBoundingClientRect().bottom);
  assert.ok(composer <= 135, `composer bottom ${composer}`);
  await shot(page, "overlay-collapsed");
});

test("tooltips show on hover, below and right-aligned", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await page.hover("[data-testid=btn-history]");
  const tip = await page.$eval("[data-testid=btn-history]", (el) => {
    const after = getComputedStyle(el, "::after");
    return { content: after.content, position: after.position, right: after.right };
  });
  assert.equal(tip.content, '"History"');
  assert.equal(tip.position, "absolute");
  assert.equal(tip.right, "0px");
  assert.equal(await tipOf(page, "btn-listen"), "Start copilot (listen) (Ctrl+Shift+Space)");
  await page.click("[data-testid=btn-clickthrough]");
  assert.equal(await tipOf(page, "btn-clickthrough"), "Click-through ON (Ctrl+Shift+X)");
  assert.equal(await tipOf(page, "btn-expand"), "Expand");
});

test("expanded overlay: sections in order and a fitted height", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await page.click("[data-testid=btn-expand]");
  await waitSize(page, 512);
  assert.ok(await page.isVisible("text=Ask anything. Responses stream in live."));
  await shot(page, "overlay-expanded");
  await page.evaluate(() => {
    window.__fake.emitHost("listening-changed", true);
    window.__fake.emitHost("transcript-partial", "so how would you scale the write path");
    window.__fake.emitHost("listening-error", "Deepgram: connection reset");
  });
  await page.click("[data-testid=btn-history]");
  await page.waitForSelector("[data-testid=history-row]");
  const order = await page.$eval("[data-testid=overlay]", (el) =>
    [...el.children].map((c) => c.className.split(" ")[0]),
  );
  assert.deepEqual(order, ["titlebar", "history", "messages", "banner", "caption", "composer"]);
  const history = await page.$eval("[data-testid=history]", (el) => el.getBoundingClientRect().height);
  assert.ok(history <= 0.46 * viewport(page).height + 1, `history ${history}`);
  await shot(page, "history-open");
  assert.equal(await tipOf(page, "btn-expand"), "Minimize to title bar");
}, { conversations: SIGNED_IN_ROWS });

test("a streamed answer renders piece by piece, the window re-fits to it", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await ask(page, "How do I reverse a list in Python?");
  await page.waitForSelector(".dots");
  const pieces = ["Use ", "slicing: ", "`items[::-1]`", " returns a reversed copy,\n", "while `items.reverse()` reverses in place."];
  let expected = "";
  for (const piece of pieces) {
    await page.evaluate((c) => window.__fake.emitHost("ai-chunk", { content: c }), piece);
    expected += piece;
    await page.waitForFunction(
      (t) => [...document.querySelectorAll("[data-testid=bubble]")].at(-1)?.textContent === t,
      expected,
    );
  }
  for (let i = 0; i < 40; i++)
    await page.evaluate(() => window.__fake.emitHost("ai-chunk", { content: "\nMore detail on the trade-offs." }));
  await page.waitForFunction(() => window.innerHeight > 512);
  await page.evaluate(() => window.__releaseAnswer());
  await page.waitForFunction(() => window.__fake.callsOf("add_message").length === 2);
  const stored = await page.evaluate(() =>
    window.__fake.callsOf("add_message").map((c) => [c.args.role, c.args.content.length]),
  );
  assert.equal(stored[1][0], "assistant");
  assert.equal(stored[1][1], expected.length + 40 * "\nMore detail on the trade-offs.".length);
  assert.ok(viewport(page).height <= Math.round(0.92 * 1080), "capped by the monitor");
  await shot(page, "chat");
}, { holdAnswers: true });

test("answers wrap inside their bubble: long words break, line breaks stay, short ones fit", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await ask(page, "wrap test");
  await page.waitForSelector(".dots");
  const answer = async (text) => {
    await page.evaluate((t) => {
      const rows = [...document.querySelectorAll("[data-testid=bubble]")];
      const last = rows.at(-1).textContent;
      window.__fake.emitHost("ai-chunk", { content: t.slice(last === "●●●" ? 0 : last.length) });
    }, text);
    await page.waitForFunction(
      (t) => [...document.querySelectorAll("[data-testid=bubble]")].at(-1)?.textContent === t,
      text,
    );
    return page.evaluate(() => {
      const bubble = [...document.querySelectorAll("[data-testid=bubble]")].at(-1);
      const row = bubble.parentElement.getBoundingClientRect();
      const box = bubble.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(bubble);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      return { width: box.width, right: box.right - row.left, row: row.width, overflow: bubble.scrollWidth - bubble.clientWidth, lines };
    });
  };
  const short = await answer("ok");
  assert.ok(short.width < 100, `short bubble ${short.width}`);
  assert.equal(short.lines, 1);
  const broken = await answer("ok\nthen two");
  assert.equal(broken.lines, 2);
  const long = await answer("ok\nthen two\n" + "x".repeat(400));
  assert.ok(long.right <= 0.92 * long.row + 1, `bubble ends at ${long.right} of ${long.row}`);
  assert.equal(long.overflow, 0);
  assert.ok(long.lines >= 4, `${long.lines} lines`);
  await page.evaluate(() => window.__releaseAnswer());
}, { holdAnswers: true });

test("copy buttons confirm and write the clipboard", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await ask(page, "Copy me please");
  await page.waitForSelector("[data-testid=copy]");
  const row = page.locator("[data-testid=msg-row]").first();
  await row.hover();
  const copy = row.locator("[data-testid=copy]");
  assert.equal(await copy.evaluate((el) => getComputedStyle(el).opacity), "0.75");
  await copy.click();
  assert.equal(await copy.getAttribute("data-tip"), "Copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Copy me please");
  await page.waitForFunction(
    () => document.querySelector("[data-testid=copy]").getAttribute("data-tip") === "Copy",
    null,
    { timeout: 4000 },
  );
});

test("the context menu copies a selection and stays inside the window", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await ask(page, "selectable words here");
  await page.waitForSelector("[data-testid=bubble]");
  await waitSize(page, 512);
  await page.mouse.click(400, 20); // nothing selected: no menu
  await page.evaluate(() => window.getSelection().removeAllRanges());
  await page.mouse.click(300, 300, { button: "right" });
  assert.equal(await page.$("[data-testid=context-menu]"), null);
  await page.evaluate(() => {
    const bubble = document.querySelector("[data-testid=bubble]");
    const range = document.createRange();
    range.selectNodeContents(bubble);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  });
  const { width, height } = viewport(page);
  await page.mouse.click(width - 10, height - 10, { button: "right" });
  await page.waitForSelector("[data-testid=context-menu]", { timeout: 4000 });
  const box = await page.$eval("[data-testid=context-menu]", (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top };
  });
  assert.deepEqual(box, { x: width - 130, y: height - 52 });
  await page.mouse.click(200, 200, { button: "right" });
  // The menu moves once the page has drawn the new state: wait for it there.
  const near = await page
    .waitForFunction(
      () => document.querySelector("[data-testid=context-menu]")?.getBoundingClientRect().left === 200,
      null,
      { timeout: 4000 },
    )
    .then(() => 200)
    .catch(() => page.$eval("[data-testid=context-menu]", (el) => el.getBoundingClientRect().left));
  assert.equal(near, 200);
  await page.dispatchEvent(".context-item", "mousedown");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "selectable words here");
  assert.equal(await page.$("[data-testid=context-menu]"), null);
});

test("live caption while listening", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await page.click("[data-testid=btn-listen]");
  await page.waitForSelector("[data-testid=caption] >> text=Listening…");
  assert.equal(await tipOf(page, "btn-listen"), "Stop copilot");
  await page.evaluate(() => {
    window.__fake.emitHost("listening-changed", true);
    window.__fake.emitHost("transcript-partial", "so tell me how you would design a rate limiter for a public API");
  });
  await page.waitForSelector("text=so tell me how you would design a rate limiter");
  const caption = await page.$eval("[data-testid=caption]", (el) => {
    const text = el.querySelector(".caption-text");
    const style = getComputedStyle(text);
    return { height: el.getBoundingClientRect().height, italic: style.fontStyle, size: style.fontSize };
  });
  assert.ok(caption.height <= 68, `caption ${caption.height}`);
  assert.equal(caption.italic, "italic");
  assert.equal(caption.size, "14.5px");
  await page.mouse.move(400, 300);
  await shot(page, "listening-caption");
  await page.evaluate(() => window.__fake.emitHost("transcript-chunk", "How would you design a rate limiter?"));
  await page.waitForFunction(() => window.__fake.callsOf("ask_ai").length === 1);
  assert.equal(await page.textContent("[data-testid=caption] .caption-text"), "Listening…");
  assert.equal(await page.textContent("[data-testid=bubble]"), "🎧 How would you design a rate limiter?");
  await page.click("[data-testid=btn-listen]");
  await page.waitForSelector("[data-testid=caption]", { state: "detached" });
});

test("a screen read streams its answer under the prefixed question", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await page.evaluate(() =>
    window.__fake.on("ask_ai_vision", (args) => {
      for (const piece of ["The report shows revenue of ", "4.2M, up 12% on the quarter.\n\n", "Ask about the margin next."])
        window.__fake.emitHost("ai-chunk", { content: piece });
      return args.images.length;
    }),
  );
  await page.fill("[data-testid=composer-input]", "What stands out in this report?");
  await page.click("[data-testid=btn-read]");
  await page.waitForFunction(() => window.__fake.callsOf("add_message").length === 2);
  const bubbles = await page.$$eval("[data-testid=bubble]", (els) => els.map((e) => e.textContent));
  assert.equal(bubbles[0], "🖥️ What stands out in this report?");
  assert.match(bubbles[1], /revenue of 4\.2M, up 12%/);
  const [vision] = await page.evaluate(() => window.__fake.callsOf("ask_ai_vision"));
  assert.equal(vision.args.prompt, "What stands out in this report?");
  assert.deepEqual(vision.args.messages, []);
  assert.equal(vision.args.images.length, 1);
  assert.equal(await page.inputValue("[data-testid=composer-input]"), "");
  assert.equal(await tipOf(page, "btn-read"), "Read screen (Ctrl+Shift+S)");
  await waitSize(page, 512);
  await page.mouse.move(400, 300);
  await shot(page, "screen-read-answer");
});

test("update banner: offered, then installing and restarting", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await page.click("[data-testid=btn-expand]");
  await page.waitForSelector("[data-testid=update-banner]");
  assert.equal(await page.textContent("[data-testid=update-banner] .banner-text"), "Update available, v1.1.0");
  await waitSize(page, 512);
  await page.mouse.move(400, 300);
  await shot(page, "update-banner");
  await page.evaluate(() =>
    window.__fake.on("updater:download_and_install", () => new Promise((r) => (window.__installed = r))),
  );
  await page.click("text=Update now");
  await page.waitForSelector("text=Installing v1.1.0… Lumvo will restart.");
  await shot(page, "update-installing");
  assert.equal(await page.evaluate(() => window.__fake.callsOf("process:restart").length), 0);
  await page.evaluate(() => window.__installed(null));
  await page.waitForFunction(() => window.__fake.callsOf("process:restart").length === 1);
  const [install] = await page.evaluate(() => window.__fake.callsOf("updater:download_and_install"));
  assert.deepEqual(install.args, { update: { version: "1.1.0" } });
}, { update: { version: "1.1.0" } });

test("update banner is absent while the build has no updater", async (page) => {
  await page.waitForSelector("[data-testid=overlay]");
  await page.click("[data-testid=btn-expand]");
  await page.waitForFunction(() => window.__fake.callsOf("updater:check").length === 1);
  assert.equal(await page.$("[data-testid=update-banner]"), null);
  assert.equal(await page.$("[data-testid=error-banner]"), null);
});

for (const tab of ["account", "general", "modes", "screen", "model", "hotkeys"]) {
  test(`settings tab ${tab}`, async (page) => {
    await page.waitForSelector("[data-testid=settings-panel] .tab-row");
    await page.click(`[data-testid=tab-${tab}]`);
    if (tab === "modes") await page.click("[data-testid=mode-interview]");
    if (tab === "model") await page.click("[data-testid=model-button]");
    assert.equal(await page.textContent("[data-testid=version]"), "Lumvo v1.0.32");
    assert.equal(await page.$("[data-testid=overlay]"), null);
    // The overlay's sheen and noise, kept in place while the panel scrolls.
    const look = await page.$eval("[data-testid=settings-panel]", (el) => {
      const style = getComputedStyle(el);
      return { layers: style.backgroundImage, blend: style.backgroundBlendMode };
    });
    assert.match(look.layers, /^linear-gradient\(155deg, rgba\(255, 255, 255, 0\.03\), rgba\(0, 0, 0, 0\) 45%\), url\(.*feTurbulence[^)]*baseFrequency='0\.35' numOctaves='2'/);
    assert.match(look.blend, /^normal, soft-light/);
    await shot(page, `settings-${tab}`);
  }, { label: "settings" });
}

/** The entry page the host embeds: one hashed script and style sheet, nothing inline. */
function checkEntryPage(dist) {
  const html = fs.readFileSync(path.join(dist, "index.html"), "utf8");
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<meta charset="UTF-8" \/>/);
  assert.match(html, /name="viewport" content="width=device-width, initial-scale=1.0"/);
  assert.match(html, /<link rel="icon" type="image\/svg\+xml" href="\/lumvo.svg" \/>/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /type="module" crossorigin src="\/assets\/index-[\w-]+\.js"/);
  assert.equal(scripts[0][2], "");
  assert.equal([...html.matchAll(/rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css"/g)].length, 1);
  assert.doesNotMatch(html, /<style|style=/);
  assert.match(html, /<div id="root"><\/div>/);
  assert.ok(fs.existsSync(path.join(dist, "desktop-logo.svg")));
  assert.doesNotMatch(html, /desktop-logo/);
  console.log("ok    entry page: one module script, one style sheet, nothing inline");
}

async function main() {
  const dist = await buildPage();
  checkEntryPage(dist);
  const fake = await fakeHostScript();
  const server = await serve(dist);
  const browser = await launchBrowser();
  let failed = 0;
  try {
    for (const t of tests) {
      const page = await openPage(browser.context, server.url, fake, t.config);
      const started = Date.now();
      try {
        await t.fn(page);
        if (page.errors.length) throw new Error(`page errors: ${page.errors.join("; ")}`);
        console.log(`ok    ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL  ${t.name}\n      ${String(e?.stack ?? e).split("\n").slice(0, 6).join("\n      ")}`);
      } finally {
        await page.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`${tests.length - failed}/${tests.length} page tests passed; screenshots in ${shots}`);
  process.exitCode = failed ? 1 : 0;
}

await main();
