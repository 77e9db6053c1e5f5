import { render } from "preact";
import { PageRoot, type Views } from "./app/OverlayApp";
import { createHost } from "./host";
import "./styles/app.css";

const failed = (what: string) => (reason: unknown) => console.error(`${what} failed to load`, reason);

const root = document.getElementById("root");
if (root) {
  const host = createHost();
  const show = (views: Views) => render(<PageRoot host={host} views={views} />, root);
  // The host injects the bridge, and with it the window's label, before any page script
  // runs. Each window's view is a chunk of its own, which the other window never loads.
  if (host.label() === "settings") {
    // Nothing is shown before the panel: no frame of this window goes without it.
    import("./components/SettingsPanel").then(
      ({ SettingsPanel }) => show({ settings: SettingsPanel }),
      failed("settings panel"),
    );
  } else {
    // The first frame is the sign-in card's loading line; the overlay's code arrives while
    // the start sequence asks the host for the settings and the account.
    show({});
    import("./components/Overlay").then(
      ({ Overlay }) => show({ overlay: Overlay }),
      failed("overlay"),
    );
  }
}
