// The update banner, the error banner and the live caption.
import type { OverlayController } from "../app/controller";
import type { AppState } from "../app/state";
import { DownloadIcon, WarningIcon } from "../icons/icons";

export function UpdateBanner({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  const held = s.heldUpdate;
  if (!held || (s.updateState !== "available" && s.updateState !== "installing")) return null;
  return (
    <div class="banner update" data-testid="update-banner">
      <DownloadIcon />
      {s.updateState === "available" ? (
        <>
          <span class="banner-text">Update available, v{held.version}</span>
          <button type="button" class="banner-action" onClick={() => ctl.slots.installUpdate()}>
            Update now
          </button>
        </>
      ) : (
        <span class="banner-text">Installing v{held.version}… Lumvo will restart.</span>
      )}
    </div>
  );
}

export function ErrorBanner({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div class="banner error" role="alert" data-testid="error-banner">
      <WarningIcon />
      <span class="banner-text">{text}</span>
    </div>
  );
}

export function LiveCaption({ s }: { s: AppState }) {
  if (!s.listening) return null;
  return (
    <div class="caption" data-testid="caption">
      <span class="caption-dot" />
      {s.caption === "" ? (
        <span class="caption-text waiting">Listening…</span>
      ) : (
        <span class="caption-text">{s.caption}</span>
      )}
    </div>
  );
}
