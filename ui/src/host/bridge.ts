// The one place that knows how a call reaches the host: the host injects `window.__lumvo`
// before any page script runs. Opened in a plain browser the page keeps working, and every
// call fails with an error text instead of throwing.

export interface LumvoBridge {
  label: string;
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __lumvo?: LumvoBridge;
  }
}

export const HOST_MISSING = "Host bridge not available";

export type BridgeSource = () => LumvoBridge | undefined;

/** The bridge the host injected into this page, if any. */
export const injectedBridge: BridgeSource = () =>
  typeof window === "undefined" ? undefined : window.__lumvo;

export type Invoke = <T = unknown>(name: string, args?: object) => Promise<T>;
export type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

/** Any rejection as the text the page shows: host errors arrive as strings already. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function labelOf(bridge: BridgeSource): string {
  return bridge()?.label ?? "main";
}

/** Invokes a host command or framework operation; rejects with the error text. */
export const invokerOf =
  (bridge: BridgeSource): Invoke =>
  async <T,>(name: string, args?: object): Promise<T> => {
  const b = bridge();
  if (!b) throw HOST_MISSING;
  try {
    return (await b.invoke(name, args ?? {})) as T;
  } catch (reason) {
    throw errorText(reason);
  }
};

/** Registers a listener; the returned function removes it. Never throws. */
export const listenerOf = (bridge: BridgeSource): Listen => (event, handler) => {
  const b = bridge();
  if (!b) return () => {};
  try {
    const id = b.listen(event, handler);
    return () => {
      try {
        b.unlisten(id);
      } catch {
        /* the host dropped the listener already */
      }
    };
  } catch {
    return () => {};
  }
};
