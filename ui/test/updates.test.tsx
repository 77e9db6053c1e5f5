import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { FakeHost, FakeHub, type UpdaterScript } from "../src/host/fake";
import { deferred, settle, startedPage } from "./harness";
import { mountedPage } from "./mounted-page";

const NEWER = { version: "1.1.0", rid: 7, date: "2026-12-01" };

describe("checkForUpdates", () => {
  it("shows nothing when the silent start check fails, as it does while the build has no updater", async () => {
    const h = await startedPage();
    expect(h.fake.callsOf("updater:check")).toHaveLength(1);
    expect(h.ctl.state).toMatchObject({ updateState: "error", error: null, heldUpdate: null });
  });

  it("names the failure of a check the user asked for", async () => {
    const h = await startedPage();
    h.ctl.slots.checkForUpdates(true);
    await settle();
    expect(h.ctl.state.error).toBe(
      "Update check failed: operation updater:check is not provided by this build",
    );
    expect(h.ctl.state.updateState).toBe("error");
  });

  it.each<{ name: string; script: UpdaterScript; userAsked: boolean; state: string; held: unknown }>([
    { name: "silent, none found", script: { latest: null }, userAsked: false, state: "idle", held: null },
    { name: "asked, none found", script: { latest: null }, userAsked: true, state: "uptodate", held: null },
    { name: "silent, found", script: { latest: NEWER }, userAsked: false, state: "available", held: NEWER },
    { name: "asked, found", script: { latest: NEWER }, userAsked: true, state: "available", held: NEWER },
  ])("$name", async ({ script, userAsked, state, held }) => {
    const h = await startedPage();
    h.fake.scriptUpdater(script);
    const answer = deferred<unknown>();
    h.fake.on("updater:check", () => answer.promise);
    h.ctl.slots.checkForUpdates(userAsked);
    expect(h.ctl.state.updateState).toBe("checking");
    answer.resolve(script.latest);
    await settle();
    expect(h.ctl.state).toMatchObject({ updateState: state, heldUpdate: held, error: null });
  });

  it("replaces a held update with the newer answer, releases it when none is found, keeps it on failure", async () => {
    const h = await startedPage();
    const script: UpdaterScript = { latest: NEWER };
    h.fake.scriptUpdater(script);
    h.ctl.slots.checkForUpdates(true);
    await settle();
    script.latest = { version: "1.2.0" };
    h.ctl.slots.checkForUpdates(true);
    await settle();
    expect(h.ctl.state.heldUpdate).toEqual({ version: "1.2.0" });
    script.checkError = "error sending request for url (https://updates.example.test/updates/latest.json)";
    h.ctl.slots.checkForUpdates(false);
    await settle();
    expect(h.ctl.state).toMatchObject({ updateState: "error", heldUpdate: { version: "1.2.0" }, error: null });
    script.checkError = undefined;
    script.latest = null;
    h.ctl.slots.checkForUpdates(true);
    await settle();
    expect(h.ctl.state).toMatchObject({ updateState: "uptodate", heldUpdate: null });
  });

  it.each([{ version: "" }, [NEWER], "1.1.0", { version: 2 }])(
    "counts the unusable answer %j as a failed check",
    async (reply) => {
      const h = await startedPage();
      h.fake.on("updater:check", () => reply);
      h.ctl.slots.checkForUpdates(true);
      await settle();
      expect(h.ctl.state).toMatchObject({
        updateState: "error",
        heldUpdate: null,
        error: "Update check failed: invalid update record",
      });
    },
  );
});

describe("installUpdate", () => {
  it("installs the held record, then restarts", async () => {
    const h = await startedPage();
    h.fake.scriptUpdater({ latest: NEWER });
    h.ctl.slots.checkForUpdates(false);
    await settle();
    const install = deferred<null>();
    h.fake.on("updater:download_and_install", () => install.promise);
    h.ctl.slots.installUpdate();
    h.ctl.slots.installUpdate(); // a second press while installing starts nothing
    expect(h.ctl.state.updateState).toBe("installing");
    expect(h.fake.callsOf("process:restart")).toHaveLength(0);
    install.resolve(null);
    await settle();
    expect(h.fake.callsOf("updater:download_and_install").map((c) => c.args)).toEqual([
      { update: NEWER },
    ]);
    expect(h.fake.callsOf("process:restart")).toHaveLength(1);
    expect(h.ctl.state.error).toBeNull();
  });

  it.each([
    { step: "install", script: { installError: "signature verification failed" }, restarts: 0 },
    { step: "restart", script: { restartError: "restart refused" }, restarts: 1 },
  ])("reports a failed $step and keeps the update held", async ({ script, restarts }) => {
    const h = await startedPage();
    h.fake.scriptUpdater({ latest: NEWER, ...script });
    h.ctl.slots.checkForUpdates(false);
    await settle();
    h.ctl.slots.installUpdate();
    await settle();
    const text = script.installError ?? script.restartError;
    expect(h.ctl.state).toMatchObject({
      updateState: "error",
      error: `Update failed: ${text}`,
      heldUpdate: NEWER,
    });
    expect(h.fake.callsOf("process:restart")).toHaveLength(restarts);
  });

  it("does nothing without a held update", async () => {
    const h = await startedPage();
    h.ctl.slots.installUpdate();
    await settle();
    expect(h.fake.callsOf("updater:download_and_install")).toHaveLength(0);
    expect(h.ctl.state.updateState).toBe("error");
  });
});

describe("update banner and footer", () => {
  const page = mountedPage();

  const banner = () => page.root.querySelector("[data-testid=update-banner]");

  it("offers a found update in the expanded overlay and shows the install under way", async () => {
    const fake = new FakeHost().scriptUpdater({ latest: NEWER });
    const install = deferred<null>();
    fake.on("updater:download_and_install", () => install.promise);
    const ctl = await page.mount(fake);
    expect(ctl.state.updateState).toBe("available");
    expect(banner()).toBeNull(); // collapsed: hidden with the other sections
    await act(() => ctl.update({ expanded: true }));
    expect(banner()!.textContent).toBe("Update available, v1.1.0Update now");
    expect(banner()!.querySelector("svg")).not.toBeNull();
    await act(async () => {
      banner()!.querySelector<HTMLButtonElement>("button")!.click();
      await settle();
    });
    expect(banner()!.textContent).toBe("Installing v1.1.0… Lumvo will restart.");
    expect(banner()!.querySelector("button")).toBeNull();
    await act(async () => {
      install.reject("download failed: 404 Not Found");
      await settle();
    });
    expect(banner()).toBeNull();
    expect(page.root.querySelector("[data-testid=error-banner]")!.textContent).toBe(
      "Update failed: download failed: 404 Not Found",
    );
  });

  it("reads Check for updates, Checking… and Up to date ✓ in the settings footer", async () => {
    const fake = new FakeHost({ label: "settings" }).scriptUpdater({ latest: null });
    const ctl = await page.mount(fake);
    const button = () => page.root.querySelector<HTMLButtonElement>(".footer button")!;
    expect(button().textContent).toBe("Check for updates");
    const answer = deferred<null>();
    fake.on("updater:check", () => answer.promise);
    await act(() => button().click());
    expect(button().textContent).toBe("Checking…");
    expect(button().disabled).toBe(true);
    await act(async () => {
      answer.resolve(null);
      await settle();
    });
    expect(button().textContent).toBe("Up to date ✓");
    expect(button().disabled).toBe(false);
    fake.on("updater:check", () => {
      throw "connection refused";
    });
    await act(async () => {
      button().click();
      await settle();
    });
    expect(button().textContent).toBe("Check for updates");
    expect(ctl.state.error).toBe("Update check failed: connection refused");
    expect(page.root.textContent).not.toContain("connection refused");
  });

  it("keeps each window's update state its own", async () => {
    const hub = new FakeHub();
    const main = new FakeHost({ hub }).scriptUpdater({ latest: NEWER });
    const settings = new FakeHost({ label: "settings", hub }).scriptUpdater({ latest: NEWER });
    main.on("updater:download_and_install", () => new Promise(() => {}));
    const other = document.createElement("div");
    document.body.appendChild(other);
    const settingsCtl = await page.mount(settings, other);
    const mainCtl = await page.mount(main);
    mainCtl.slots.installUpdate();
    await settle();
    expect(mainCtl.state.updateState).toBe("installing");
    expect(settingsCtl.state.updateState).toBe("available");
    const footer = other.querySelector<HTMLButtonElement>(".footer button")!;
    expect(footer.textContent).toBe("Check for updates");
    expect(footer.disabled).toBe(false);
    render(null, other);
    other.remove();
  });
});
