import { beforeEach, describe, expect, it } from "vitest";
import { deferred, FakeHub, settle, startedPage, makePage } from "./harness";
import { refreshAccount, requestSignIn, requestSignOut } from "../src/app/account";

beforeEach(() => {
  document.documentElement.className = "";
});

describe("account record", () => {
  it.each([
    ["not signed in", () => false, () => ({}), { signed_in: false }],
    ["signed in with the account's fields", () => true, () => ({ email: "a@b.c", plan: "x" }), { signed_in: true, email: "a@b.c", plan: "x" }],
    ["a reply saying signed out", () => true, () => ({ signed_in: false, email: "a@b.c" }), { signed_in: false }],
    ["a failing auth_status", () => { throw "keyring locked"; }, () => ({}), { signed_in: false }],
    ["a failing account_me", () => true, () => { throw "502 Bad Gateway"; }, { signed_in: false }],
  ])("%s", async (_n, status, me, expected) => {
    const h = await startedPage();
    h.fake.on("auth_status", status).on("account_me", me);
    await refreshAccount(h.ctl);
    expect(h.ctl.state.account).toEqual(expected);
  });

  it("emits account-sync from the main window on every known value, even unchanged", async () => {
    const hub = new FakeHub();
    const h = await startedPage({ hub });
    await refreshAccount(h.ctl);
    expect(hub.emitted.filter((e) => e.event === "account-sync")).toHaveLength(2);
  });
});

describe("sign-in", () => {
  it("waits for the browser, then reads the account", async () => {
    const h = makePage();
    h.fake.on("auth_status", () => false);
    await settle();
    expect(h.ctl.state.account).toEqual({ signed_in: false });
    const browser = deferred<null>();
    h.fake.on("sign_in", () => browser.promise);
    const running = requestSignIn(h.ctl);
    expect(h.ctl.state.signingIn).toBe(true);
    await requestSignIn(h.ctl); // a second press while waiting does nothing
    expect(h.fake.callsOf("sign_in")).toHaveLength(1);
    h.fake.on("auth_status", () => true);
    browser.resolve(null);
    await running;
    expect(h.ctl.state).toMatchObject({ signingIn: false, error: null });
    expect(h.ctl.state.account).toMatchObject({ signed_in: true });
    expect(h.ctl.state.expanded).toBe(true);
  });

  it("shows the failure and makes the button usable again", async () => {
    const h = await startedPage();
    h.fake.fail("sign_in", "Sign-in timed out after 180 seconds");
    await requestSignIn(h.ctl);
    expect(h.ctl.state).toMatchObject({
      signingIn: false,
      error: "Sign-in timed out after 180 seconds",
    });
  });

  it("signs out in the settings window whether or not the host succeeds", async () => {
    const h = await startedPage({ label: "settings" });
    h.fake.fail("sign_out", "Credential store unavailable");
    await requestSignOut(h.ctl);
    expect(h.ctl.state.account).toEqual({ signed_in: false });
    expect(h.fake.callsOf("close_settings_window").length).toBeGreaterThan(0);
  });
});
