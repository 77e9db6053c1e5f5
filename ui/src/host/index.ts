// The host as the page sees it: commands, framework operations and event listening, all
// over one bridge. Tests build a host over a fake bridge; the page uses the injected one.
import {
  injectedBridge,
  invokerOf,
  labelOf,
  listenerOf,
  type BridgeSource,
  type Listen,
} from "./bridge";
import { makeCommands } from "./commands";
import {
  makeAppOps,
  makeEventOps,
  makeProcessOps,
  makeStoreOps,
  makeUpdaterOps,
} from "./framework";
import { makeWindowOps } from "./window";

export function createHost(source: BridgeSource = injectedBridge) {
  const invoke = invokerOf(source);
  return {
    label: () => labelOf(source),
    invoke,
    listen: listenerOf(source) as Listen,
    commands: makeCommands(invoke),
    win: makeWindowOps(invoke),
    events: makeEventOps(invoke),
    app: makeAppOps(invoke),
    process: makeProcessOps(invoke),
    updater: makeUpdaterOps(invoke),
    store: makeStoreOps(invoke),
  };
}

export type Host = ReturnType<typeof createHost>;

export { errorText, HOST_MISSING } from "./bridge";
export type { LumvoBridge, BridgeSource } from "./bridge";
export type { Commands } from "./commands";
export { SETTINGS_FILE } from "./framework";
export type { UpdateRecord } from "./framework";
export type { WindowCommands, WindowOps } from "./window";
export { HostEvent, WindowEvent } from "./events";
export * from "./types";
