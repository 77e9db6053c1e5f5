// The desktop framework's own operations, reached as "area:op" names through the same bridge.
import type { Invoke } from "./bridge";

export const SETTINGS_FILE = "settings.json";

export const makeEventOps = (invoke: Invoke) => ({
  emit: (event: string, payload?: unknown) =>
    invoke<null>("event:emit", { event, payload: payload ?? null }),
});

export const makeAppOps = (invoke: Invoke) => ({
  version: () => invoke<string>("app:version"),
});

/** What a check found: the page reads `version` and hands the whole record back to install it. */
export interface UpdateRecord {
  version: string;
  [field: string]: unknown;
}

export const makeUpdaterOps = (invoke: Invoke) => ({
  /** The newer release, or null when the running version is the newest. */
  check: () => invoke<UpdateRecord | null>("updater:check"),
  /** Downloads the release, verifies its signature and runs its installer. */
  downloadAndInstall: (update: UpdateRecord) =>
    invoke<null>("updater:download_and_install", { update }),
});

export const makeProcessOps = (invoke: Invoke) => ({
  exit: (code: number) => invoke<null>("process:exit", { code }),
  restart: () => invoke<null>("process:restart"),
});

/** The key-value store shared by both windows; every call names the file. */
export const makeStoreOps = (invoke: Invoke) => ({
  load: (path = SETTINGS_FILE) => invoke<null>("store:load", { path }),
  get: (key: string, path = SETTINGS_FILE) => invoke<unknown>("store:get", { path, key }),
  has: (key: string, path = SETTINGS_FILE) => invoke<boolean>("store:has", { path, key }),
  set: (key: string, value: unknown, path = SETTINGS_FILE) =>
    invoke<null>("store:set", { path, key, value }),
  delete: (key: string, path = SETTINGS_FILE) => invoke<null>("store:delete", { path, key }),
  save: (path = SETTINGS_FILE) => invoke<null>("store:save", { path }),
});
