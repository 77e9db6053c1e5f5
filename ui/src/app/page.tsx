// The page's code after the entry's first frame: the window's host and its root component,
// rendered again when the window's view has loaded. Each view is a chunk of its own, which
// the other window never loads; it is imported from here, so that what it shares with the
// page is part of this chunk, not a third one.
import { render } from "preact";
import { createHost } from "../host";
import { PageRoot, type Views } from "./OverlayApp";

const failed = (what: string) => (reason: unknown) => {
  console.error(`${what} failed to load`, reason);
};

/** `revealed`: the entry has drawn the first frame and sized and revealed the window for it. */
export function startPage(root: Element, revealed: boolean): void {
  const host = createHost();
  const show = (views: Views) =>
    render(<PageRoot host={host} views={views} revealed={revealed} />, root);
  if (host.label() === "settings") {
    // Nothing is shown before the panel: no frame of this window goes without it.
    import("../components/SettingsPanel").then(
      ({ SettingsPanel }) => show({ settings: SettingsPanel }),
      failed("settings panel"),
    );
  } else {
    // The overlay's code arrives while the start sequence asks the host for the settings and
    // the account; the card keeps its loading line until then.
    const overlay = import("../components/Overlay");
    show({});
    overlay.then(
      ({ Overlay }) => show({ overlay: Overlay }),
      failed("overlay"),
    );
  }
}
