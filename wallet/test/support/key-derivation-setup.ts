// What the page's start-up does first: the wallet's own key derivations take the library's place.
import { registerWalletKeyDerivation } from "../../src/core/key-derivation.ts";

registerWalletKeyDerivation();
