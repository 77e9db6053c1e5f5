// Update check and install. Each window checks once, silently, at start; the overlay offers a
// found update in its banner, the settings footer checks on request. Installing ends in a
// restart of the program.
import { errorText, type UpdateRecord } from "../host";
import type { OverlayController } from "./controller";

export const UPDATE_CHECK_FAILED = "Update check failed: ";
export const UPDATE_FAILED = "Update failed: ";

/**
 * The check's answer as a held update. A reply that is neither null nor a record with a
 * version cannot be offered or installed, so it counts as a failed check rather than as
 * "up to date".
 */
function asUpdateRecord(reply: unknown): UpdateRecord | null {
  if (reply === null || reply === undefined) return null;
  if (typeof reply === "object" && !Array.isArray(reply)) {
    const version = (reply as { version?: unknown }).version;
    if (typeof version === "string" && version !== "") return reply as UpdateRecord;
  }
  throw "invalid update record";
}

export async function checkForUpdates(ctl: OverlayController, userAsked: boolean): Promise<void> {
  ctl.update({ updateState: "checking" });
  let found: UpdateRecord | null;
  try {
    found = asUpdateRecord(await ctl.host.updater.check());
  } catch (reason) {
    // The held update stays: an earlier finding is still valid when the check cannot run.
    ctl.update(
      userAsked
        ? { updateState: "error", error: UPDATE_CHECK_FAILED + errorText(reason) }
        : { updateState: "error" },
    );
    return;
  }
  if (found) ctl.update({ heldUpdate: found, updateState: "available" });
  else ctl.update({ heldUpdate: null, updateState: userAsked ? "uptodate" : "idle" });
}

/** The banner's "Update now": download, verify and install the held update, then restart. */
export async function installUpdate(ctl: OverlayController): Promise<void> {
  const held = ctl.state.heldUpdate;
  if (!held || ctl.state.updateState === "installing") return;
  ctl.update({ updateState: "installing" });
  try {
    await ctl.host.updater.downloadAndInstall(held);
    await ctl.host.process.restart();
  } catch (reason) {
    ctl.update({ updateState: "error", error: UPDATE_FAILED + errorText(reason) });
  }
}
