// The contents of the six settings tabs.
import { accountEmail, refreshAccount, requestSignOut } from "../app/account";
import type { OverlayController } from "../app/controller";
import { MODEL_OPTIONS, MODES, modeLabel, modelOption } from "../app/modes";
import {
  changeContentProtection,
  changeSetting,
  editModePrompt,
  selectMode,
  selectModel,
} from "../app/settings";
import type { AppState } from "../app/state";
import { cx } from "./common";

type TabProps = { ctl: OverlayController; s: AppState };

function Slider(props: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  shown: string;
  testid: string;
  onChange: (v: number) => void;
}) {
  return (
    <label class="row">
      <span class="row-label">{props.label}</span>
      <input
        type="range"
        class="slider"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        data-testid={props.testid}
        onInput={(e) => props.onChange(Number(e.currentTarget.value))}
      />
      <span class="slider-value">{props.shown}</span>
    </label>
  );
}

function Switch(props: {
  label: string;
  on: boolean;
  testid: string;
  onChange: (v: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <div class="row">
      <span class="row-label">{props.label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={props.on}
        class={cx("switch", props.on && "on")}
        data-testid={props.testid}
        disabled={props.disabled}
        onClick={() => props.onChange(!props.on)}
      >
        <span class="knob" />
      </button>
    </div>
  );
}

const percent = (v: number) => `${Math.round(v * 100)}%`;

export function AccountTab({ ctl, s }: TabProps) {
  return (
    <div class="tab-body">
      <div class="row">
        <span class="row-label">Signed in</span>
        <span class="row-value" data-testid="account-email">
          {accountEmail(s.account)}
        </span>
      </div>
      <div class="button-row">
        <button type="button" class="soft-btn" onClick={() => void refreshAccount(ctl)}>
          Refresh
        </button>
        <button
          type="button"
          class="soft-btn"
          data-testid="sign-out"
          onClick={() => void requestSignOut(ctl)}
        >
          Sign out
        </button>
      </div>
    </div>
  );
}

export function GeneralTab({ ctl, s }: TabProps) {
  const unprotectable = s.captureProtectionSupported === false;
  return (
    <div class="tab-body">
      <Slider
        label="Opacity"
        min={0.25}
        max={1}
        step={0.01}
        value={s.opacity}
        shown={percent(s.opacity)}
        testid="opacity"
        onChange={(v) => changeSetting(ctl, "opacity", v)}
      />
      <Slider
        label="Text opacity"
        min={0.1}
        max={1}
        step={0.01}
        value={s.fieldOpacity}
        shown={percent(s.fieldOpacity)}
        testid="field-opacity"
        onChange={(v) => changeSetting(ctl, "fieldOpacity", v)}
      />
      <Switch
        label="Hide from screen capture"
        on={!unprotectable && s.contentProtection}
        disabled={unprotectable}
        testid="content-protection"
        onChange={(v) => changeContentProtection(ctl, v)}
      />
      {unprotectable && (
        <div class="note" data-testid="content-protection-note">
          No effect on this system: other programs can still capture Lumvo.
        </div>
      )}
    </div>
  );
}

export function ModesTab({ ctl, s }: TabProps) {
  return (
    <div class="tab-body">
      <div class="field">
        <span class="field-label">Assistant mode</span>
        <div class="mode-grid">
          {MODES.map((m) => (
            <button
              type="button"
              key={m.id}
              class={cx("mode-btn", s.mode === m.id && "current")}
              data-testid={`mode-${m.id}`}
              onClick={() => selectMode(ctl, m.id)}
            >
              {m.label}
            </button>
          ))}
        </div>
      </div>
      {s.mode === "interview" && (
        <>
          <label class="field">
            <span class="field-label">
              Job description <span class="hint">· this session</span>
            </span>
            <textarea
              class="prompt-area"
              rows={3}
              placeholder="Paste the job description…"
              value={s.jobDescription}
              data-testid="job-description"
              onInput={(e) => ctl.update({ jobDescription: e.currentTarget.value })}
            />
          </label>
          <label class="field">
            <span class="field-label">
              My profile / CV <span class="hint">· this session</span>
            </span>
            <textarea
              class="prompt-area"
              rows={3}
              placeholder="Paste your profile / CV…"
              value={s.profile}
              data-testid="profile"
              onInput={(e) => ctl.update({ profile: e.currentTarget.value })}
            />
          </label>
        </>
      )}
      <label class="field">
        <span class="field-label">{modeLabel(s.mode)} prompt</span>
        <textarea
          class="prompt-area"
          rows={6}
          value={s.modePrompts[s.mode] ?? ""}
          data-testid="mode-prompt"
          onInput={(e) => editModePrompt(ctl, e.currentTarget.value)}
        />
      </label>
    </div>
  );
}

export function ScreenTab({ ctl, s }: TabProps) {
  return (
    <div class="tab-body">
      <Switch
        label="Read screen as text (OCR)"
        on={s.ocrMode}
        testid="ocr-mode"
        onChange={(v) => changeSetting(ctl, "ocrMode", v)}
      />
      <Slider
        label="Continuous interval"
        min={5}
        max={120}
        step={5}
        value={s.intervalSec}
        shown={`${s.intervalSec}s`}
        testid="interval"
        onChange={(v) => changeSetting(ctl, "intervalSec", Math.round(v))}
      />
      <Slider
        label="Scroll depth (screens)"
        min={1}
        max={6}
        step={1}
        value={s.scrollDepth}
        shown={String(s.scrollDepth)}
        testid="scroll-depth"
        onChange={(v) => changeSetting(ctl, "scrollDepth", Math.round(v))}
      />
      <Switch
        label="Capture all monitors"
        on={s.allMonitors}
        testid="all-monitors"
        onChange={(v) => changeSetting(ctl, "allMonitors", v)}
      />
    </div>
  );
}

function Tag({ text }: { text?: string }) {
  return text ? <span class="tag">{text}</span> : null;
}

export function ModelTab({ ctl, s }: TabProps) {
  const current = modelOption(s.model);
  return (
    <div class="tab-body">
      <div class="field">
        <span class="field-label">Reply model</span>
        <div class="dropdown">
          <button
            type="button"
            class="dropdown-btn"
            data-testid="model-button"
            onClick={() => ctl.update({ modelMenuOpen: !ctl.state.modelMenuOpen })}
          >
            <span class="dropdown-value">{current.label}</span>
            <Tag text={current.tag} />
            <span class="caret">{s.modelMenuOpen ? "▴" : "▾"}</span>
          </button>
          {s.modelMenuOpen && (
            <div class="dropdown-list" data-testid="model-list">
              {MODEL_OPTIONS.map((m) => (
                <div
                  key={m.id}
                  class={cx("dropdown-item", m.id === s.model && "current")}
                  data-testid="model-item"
                  onClick={() => selectModel(ctl, m.id)}
                >
                  <span>{m.label}</span>
                  <Tag text={m.tag} />
                </div>
              ))}
            </div>
          )}
        </div>
      </div>
      <div class="note">This is the model that writes your replies.</div>
    </div>
  );
}

const HOTKEYS: [string, string[]][] = [
  ["Listen on or off", ["Ctrl", "Shift", "Space"]],
  ["Read the screen", ["Ctrl", "Shift", "S"]],
  ["Continuous read on or off", ["Ctrl", "Shift", "C"]],
  ["Click-through on or off", ["Ctrl", "Shift", "X"]],
  ["Quit Lumvo", ["Ctrl", "Shift", "Q"]],
];

export function HotkeysTab() {
  return (
    <div class="tab-body">
      <div class="field-label">Keyboard shortcuts</div>
      {HOTKEYS.map(([label, keys]) => (
        <div class="hotkey-row" key={label}>
          <span class="hotkey-label">{label}</span>
          <span class="keys">
            {keys.map((k) => (
              <kbd key={k}>{k}</kbd>
            ))}
          </span>
        </div>
      ))}
      <div class="note">These work anywhere, even when Lumvo is not the active window.</div>
    </div>
  );
}
