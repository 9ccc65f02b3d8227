// Entry of the module worker `qor-block-miner`: one web mining run per worker.

import { serveMiningWorker } from "./mining-run";

serveMiningWorker(self);
