import { marketplaceDestination } from "./marketplace-destination";
import { createMiningController } from "./mining-controller";
import { createWalletNavigation } from "./navigation";

// The navigation comes first; a markup that fails its check ends the page's start-up here.
if (typeof document !== "undefined" && typeof window !== "undefined") createWalletNavigation();

marketplaceDestination();
createMiningController();
new Worker(new URL("./workers/contributor-worker.ts", import.meta.url), { type: "module", name: "contributor" }).terminate();
