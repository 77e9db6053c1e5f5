// The root component: one controller per window, the overlay or the settings panel by label.
import { useEffect, useMemo, useState } from "preact/hooks";
import { createHost, type Host } from "../host";
import { Overlay } from "../components/Overlay";
import { SettingsPanel } from "../components/SettingsPanel";
import { SignInCard } from "../components/SignInCard";
import { openContextMenu } from "./chat";
import { OverlayController, type Scheduler } from "./controller";
import { isSignedIn } from "./state";

export function OverlayApp(props: { host?: Host; scheduler?: Scheduler; onReady?: (c: OverlayController) => void }) {
  const ctl = useMemo(
    () => new OverlayController(props.host ?? createHost(), props.scheduler),
    [],
  );
  const [s, setState] = useState(ctl.state);

  useEffect(() => {
    const unsubscribe = ctl.subscribe(setState);
    ctl.mount();
    props.onReady?.(ctl);
    return () => {
      unsubscribe();
      ctl.dispose();
    };
  }, [ctl]);

  useEffect(() => {
    // The web view's own menu never shows; the overlay offers "Copy" for a selection.
    const onContextMenu = (e: MouseEvent) => {
      e.preventDefault();
      if (ctl.mode !== "main" || !isSignedIn(ctl.state)) return;
      openContextMenu(
        ctl,
        { x: e.clientX, y: e.clientY },
        window.getSelection()?.toString() ?? "",
        { width: window.innerWidth, height: window.innerHeight },
      );
    };
    const dismiss = () => {
      if (ctl.state.contextMenu) ctl.update({ contextMenu: null });
    };
    document.addEventListener("contextmenu", onContextMenu);
    document.addEventListener("click", dismiss);
    document.addEventListener("scroll", dismiss, true);
    return () => {
      document.removeEventListener("contextmenu", onContextMenu);
      document.removeEventListener("click", dismiss);
      document.removeEventListener("scroll", dismiss, true);
    };
  }, [ctl]);

  if (ctl.mode === "settings") return <SettingsPanel ctl={ctl} s={s} />;
  if (!isSignedIn(s)) return <SignInCard ctl={ctl} s={s} />;
  return <Overlay ctl={ctl} s={s} />;
}
