import { render } from "preact";
import { revealAtGateSize } from "./app/reveal";
import { GateFrame, GateLoading } from "./components/Gate";
import { injectedBridge, invokerOf, labelOf } from "./host/bridge";
import { makeWindowCommands, makeWindowOps } from "./host/window";
import "./styles/app.css";

const root = document.getElementById("root");
if (root) {
  const main = labelOf(injectedBridge) !== "settings";
  const startPage = () =>
    import("./app/page").then(
      (page) => page.startPage(root, main),
      (reason: unknown) => console.error("the page failed to load", reason),
    );
  // The host injects the bridge, and with it the window's label, before any page script runs.
  if (main) {
    // The overlay's first frame is the sign-in card's loading line, as the account is not yet
    // known: the window is sized for it and revealed with it. The rest of the page is fetched
    // from that frame on, so that none of it runs before the frame is drawn.
    const invoke = invokerOf(injectedBridge);
    const win = makeWindowOps(invoke);
    const commands = makeWindowCommands(invoke);
    render(
      <GateFrame win={win} commands={commands}>
        <GateLoading />
      </GateFrame>,
      root,
    );
    revealAtGateSize(win, commands, (cb) => requestAnimationFrame(cb));
    requestAnimationFrame(() => void startPage());
  } else {
    void startPage();
  }
}
