import "./styles/personalMining.css";
import { createMiningController } from "./mining-controller";

createMiningController();
