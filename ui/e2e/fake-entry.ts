// The fake host for page tests in a real browser, configured by the test before load.
import { FakeHost } from "../src/host/fake";

interface TestConfig {
  label?: string;
  signedOut?: boolean;
  conversations?: unknown[];
  messages?: unknown[];
  holdAnswers?: boolean;
  /** The release a check finds; absent, the updater fails as in a build without one. */
  update?: { version: string };
}

declare global {
  interface Window {
    __lumvoTestConfig?: TestConfig;
    __fake?: FakeHost;
    __resize?: (width: number, height: number) => Promise<void>;
    __releaseAnswer?: () => void;
    __setSizeCalls?: number;
  }
}

const config = window.__lumvoTestConfig ?? {};
const fake = new FakeHost({ label: config.label ?? "main" });
if (config.signedOut) fake.on("auth_status", () => false);
fake.on("list_conversations", () => config.conversations ?? []);
fake.on("search_conversations", (a) =>
  (config.conversations ?? []).filter((c) =>
    String((c as { title: string }).title)
      .toLowerCase()
      .includes(String(a.query).trim().toLowerCase()),
  ),
);
fake.on("get_messages", () => config.messages ?? []);
window.__setSizeCalls = 0;
fake.on("window:set_size", async (a) => {
  window.__setSizeCalls = (window.__setSizeCalls ?? 0) + 1;
  fake.size = { width: Number(a.width), height: Number(a.height) };
  await window.__resize?.(Number(a.width), Number(a.height));
  return null;
});
if (config.holdAnswers) {
  fake.on(
    "ask_ai",
    () =>
      new Promise((resolve) => {
        window.__releaseAnswer = () => resolve(null);
      }),
  );
}
if (config.update) fake.scriptUpdater({ latest: config.update });
// One transparent pixel stands in for a screen capture.
const PIXEL =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
fake.on("capture_screen", () => PIXEL);
fake.on("capture_screen_all", () => [PIXEL, PIXEL]);
fake.on("ocr_screen", () => "Quarterly report\nRevenue 4.2M, up 12%");
window.__fake = fake;
window.__lumvo = fake.bridge;
