import { marketplaceDestination } from "./marketplace-destination";
import { createMiningController } from "./mining-controller";

marketplaceDestination();
createMiningController();
new Worker(new URL("./workers/contributor-worker.ts", import.meta.url), { type: "module", name: "contributor" }).terminate();
