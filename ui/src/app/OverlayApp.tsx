// The root component: one controller per window, the overlay or the settings panel by label.
// The two views are handed in, so that each can be a chunk of its own (see ./page.tsx): the
// overlay's first frame is the sign-in card's loading line, and the settings window waits for
// its panel before it renders. `OverlayApp` carries both.
import type { ComponentType } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { createHost, type Host } from "../host";
import { Overlay } from "../components/Overlay";
import { SettingsPanel } from "../components/SettingsPanel";
import { SignInCard } from "../components/SignInCard";
import { openContextMenu } from "./chat";
import { OverlayController, type Scheduler } from "./controller";
import { isSignedIn, type AppState } from "./state";

export type View = ComponentType<{ ctl: OverlayController; s: AppState }>;

/** The signed-in overlay and the settings panel; one that is missing has not loaded yet. */
export interface Views {
  overlay?: View;
  settings?: View;
}

export interface PageProps {
  host?: Host;
  scheduler?: Scheduler;
  /** The entry has drawn the first frame and sized and revealed the window for it. */
  revealed?: boolean;
  onReady?: (c: OverlayController) => void;
}

/** The page with both views at hand. */
export function OverlayApp(props: PageProps) {
  return <PageRoot {...props} views={{ overlay: Overlay, settings: SettingsPanel }} />;
}

export function PageRoot(props: PageProps & { views: Views }) {
  const ctl = useMemo(
    () => new OverlayController(props.host ?? createHost(), props.scheduler, props.revealed),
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

  const { overlay: OverlayView, settings: SettingsView } = props.views;
  if (ctl.mode === "settings") return SettingsView ? <SettingsView ctl={ctl} s={s} /> : null;
  if (!isSignedIn(s)) return <SignInCard ctl={ctl} s={s} />;
  // Signed in before the overlay's code is in: the card keeps its loading line meanwhile.
  if (!OverlayView) return <SignInCard ctl={ctl} s={{ ...s, account: null }} />;
  return <OverlayView ctl={ctl} s={s} />;
}
