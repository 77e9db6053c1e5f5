// Shown in place of the overlay until the account is known and signed in.
import { requestSignIn } from "../app/account";
import type { OverlayController } from "../app/controller";
import type { AppState } from "../app/state";
import { GateFrame, GateLoading } from "./Gate";

export function SignInCard({ ctl, s }: { ctl: OverlayController; s: AppState }) {
  return (
    <GateFrame win={ctl.host.win} commands={ctl.host.commands}>
      {s.account === null ? (
        <GateLoading />
      ) : (
        <div class="gate-card">
          <div class="gate-logo">L</div>
          <div class="gate-title">Welcome to Lumvo</div>
          <div class="gate-line">Your live AI copilot. Sign in to continue.</div>
          <button
            type="button"
            class="primary gate-signin"
            data-testid="sign-in"
            disabled={s.signingIn}
            onClick={() => void requestSignIn(ctl)}
          >
            {s.signingIn ? "Waiting for browser…" : "Sign in / Sign up"}
          </button>
          {s.error !== null && (
            <div class="gate-error" data-testid="gate-error">
              {s.error}
            </div>
          )}
          <div class="gate-hint">
            A browser window opens to sign you in, then brings you right back.
          </div>
        </div>
      )}
    </GateFrame>
  );
}
