// The contributor worker ("qor-contributor"): runs one computing job at a time off the page's thread
// and reports by messages; the page's ContributorController starts and ends it.
import { createContributorWorker } from "./job-run";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const handle = createContributorWorker((message) => scope.postMessage(message));
scope.onmessage = (event: MessageEvent) => handle(event.data);
