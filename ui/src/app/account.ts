// The account gate: which account the page knows, sign-in through the browser, sign-out.
import { errorText } from "../host";
import type { OverlayController } from "./controller";
import type { AccountRecord } from "./state";

export const SIGNED_OUT: AccountRecord = { signed_in: false };

/** Never fails: any failed call counts as signed out. Overlapping refreshes: the last wins. */
export async function refreshAccount(ctl: OverlayController): Promise<void> {
  let record: AccountRecord;
  try {
    if ((await ctl.host.commands.authStatus()) !== true) {
      record = SIGNED_OUT;
    } else {
      const reply = await ctl.host.commands.accountMe();
      const fields = reply && typeof reply === "object" && !Array.isArray(reply) ? reply : {};
      record = { signed_in: true, ...fields };
      if (record.signed_in !== true) record = SIGNED_OUT;
    }
  } catch {
    record = SIGNED_OUT;
  }
  ctl.setAccount({ ...record });
}

export async function requestSignIn(ctl: OverlayController): Promise<void> {
  if (ctl.state.signingIn) return;
  ctl.update({ signingIn: true, error: null });
  try {
    await ctl.host.commands.signIn();
    await refreshAccount(ctl);
  } catch (reason) {
    ctl.update({ error: errorText(reason) });
  } finally {
    ctl.update({ signingIn: false });
  }
}

export async function requestSignOut(ctl: OverlayController): Promise<void> {
  try {
    await ctl.host.commands.signOut();
  } catch {
    /* not shown: the record is signed out either way */
  }
  ctl.setAccount({ ...SIGNED_OUT });
}

export function accountEmail(record: AccountRecord | null): string {
  const email = record?.email;
  return typeof email === "string" && email !== "" ? email : "-";
}
