// The screen-reading and listening flows: a chunk of its own, which the page loads right after
// the overlay's first frame (OverlayController.loadFlows). Neither flow acts before its first
// call, so neither has to be in the first frame's script.
import type { OverlayController } from "./controller";
import { ListeningFlow } from "./listening";
import { ScreenFlows } from "./screen";

export interface Flows {
  screen: ScreenFlows;
  listening: ListeningFlow;
}

export function createFlows(ctl: OverlayController): Flows {
  return { screen: new ScreenFlows(ctl), listening: new ListeningFlow(ctl) };
}
