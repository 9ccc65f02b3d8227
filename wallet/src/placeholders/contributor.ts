// Stand-in for the computing-job controller and panel until they land: nothing runs, so stopping
// only puts the panel's controls into their stopped state.

export class ContributorController {
  stop(_reason: string): void {}
}

/** Starts the computing-job worker; referenced here so the build keeps emitting its file. */
export function startContributorWorker(): Worker {
  return new Worker(new URL("../workers/contributor-worker.ts", import.meta.url), { type: "module", name: "contributor" });
}

export function createStopContributor(controller: ContributorController, elements: ReadonlyMap<string, HTMLElement>): (reason: string) => void {
  return (reason) => {
    controller.stop(reason);
    const consent = elements.get("contributor-consent") as HTMLInputElement | undefined;
    if (consent) consent.checked = false;
    for (const id of ["start-contributor", "stop-contributor"]) {
      const button = elements.get(id) as HTMLButtonElement | undefined;
      if (button) button.disabled = true;
    }
    const state = elements.get("contributor-state");
    if (state) {
      state.textContent = "Aus";
      state.classList.add("off");
    }
  };
}

export function registerContributorPanel(_options: { elements: ReadonlyMap<string, HTMLElement>; controller: ContributorController }): void {}
