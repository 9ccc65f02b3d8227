// Script of the personal mining page `mining.html`; runs once at load and exports nothing.

import "./personalMining.css";
import { buildNetwork } from "../build-config";
import { validateNetworkIdentity } from "../../base/network-identity";
import { startPersonalMiningPage } from "./personal-mining-page";
import { refuseFraming } from "../framed-page";

if (!refuseFraming(window)) {
  startPersonalMiningPage({
    document,
    window,
    query: window.location.search,
    readNetwork: () => ({
      identity: buildNetwork.networkIdentity === null ? null : validateNetworkIdentity(buildNetwork.networkIdentity),
      endpoints: buildNetwork.serviceEndpoints,
    }),
  });
}
