// The settings window's only content: drag strip, locked card or tabs, footer.
import { refreshAccount } from "../app/account";
import type { OverlayController } from "../app/controller";
import { isSignedIn, type AppState, type SettingsTab } from "../app/state";
import { CrossIcon } from "../icons/icons";
import {
  AccountTab,
  GeneralTab,
  HotkeysTab,
  ModelTab,
  ModesTab,
  ScreenTab,
} from "./SettingsTabs";
import { cx, dragRegionPress } from "./common";

export const TABS: { id: SettingsTab; label: string }[] = [
  { id: "account", label: "Account" },
  { id: "general", label: "General" },
  { id: "modes", label: "Modes" },
  { id: "screen", label: "Screen" },
  { id: "model", label: "Model" },
  { id: "hotkeys", label: "Hotkeys" },
];

export function selectTab(ctl: OverlayController, tab: SettingsTab): void {
  ctl.update({ settingsTab: tab });
  if (tab === "account") void refreshAccount(ctl);
}

function UpdateButton({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  const label =
    s.updateState === "checking"
      ? "Checking…"
      : s.updateState === "uptodate"
        ? "Up to date ✓"
        : "Check for updates";
  return (
    <button
      type="button"
      class="link-btn"
      disabled={s.updateState === "checking" || s.updateState === "installing"}
      onClick={() => ctl.slots.checkForUpdates(true)}
    >
      {label}
    </button>
  );
}

export function SettingsPanel({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  return (
    <div class="settings-panel" data-testid="settings-panel">
      <div class="drag-strip" data-drag-region onMouseDown={dragRegionPress(ctl.host.win)}>
        <div class="drag-handle" />
      </div>
      {!isSignedIn(s) ? (
        <div class="locked-card" data-testid="locked-card">
          <div class="locked-title">Settings locked</div>
          <div class="note">Sign in from the Lumvo window to use settings.</div>
        </div>
      ) : (
        <>
          <div class="tab-row">
            {TABS.map((t) => (
              <button
                type="button"
                key={t.id}
                class={cx("tab", s.settingsTab === t.id && "selected")}
                data-testid={`tab-${t.id}`}
                onClick={() => selectTab(ctl, t.id)}
              >
                {t.label}
              </button>
            ))}
            <button
              type="button"
              class="settings-close"
              data-tip="Close settings"
              aria-label="Close settings"
              data-testid="settings-close"
              onClick={() => ctl.closeSelf()}
            >
              <CrossIcon />
            </button>
          </div>
          <div class="tab-content">
            {s.settingsTab === "account" && <AccountTab ctl={ctl} s={s} />}
            {s.settingsTab === "general" && <GeneralTab ctl={ctl} s={s} />}
            {s.settingsTab === "modes" && <ModesTab ctl={ctl} s={s} />}
            {s.settingsTab === "screen" && <ScreenTab ctl={ctl} s={s} />}
            {s.settingsTab === "model" && <ModelTab ctl={ctl} s={s} />}
            {s.settingsTab === "hotkeys" && <HotkeysTab />}
          </div>
          <div class="footer">
            <span data-testid="version">Lumvo v{s.appVersion || "…"}</span>
            <UpdateButton ctl={ctl} s={s} />
          </div>
        </>
      )}
    </div>
  );
}
