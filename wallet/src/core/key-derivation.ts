// Puts the wallet's own key derivations in the library's place, once, and locks them there: every
// asynchronous keystore encryption and decryption runs scrypt in slices, PBKDF2 requests come
// from the sliced derivation's hand-over, and no later module can replace either. The page's
// start-up calls it before anything derives a key.
import { Mnemonic, SigningKey, pbkdf2, scrypt, wordlists } from "ethers";
import { handOverPbkdf2 } from "./pbkdf2.ts";
import { MEMORY_EXCEEDED, scryptYielding } from "./scrypt.ts";
import { MAX_SCRYPT_MEMORY_BYTES, scryptCostAllowed, walletOfMnemonic } from "./wallet-keys.ts";

let registered = false;

/** Later calls change nothing. */
export function registerWalletKeyDerivation(): void {
  if (registered) return;
  scrypt.register(async (password, salt, n, r, p, dkLen, progress) => {
    if (!scryptCostAllowed(n, r, p)) throw new RangeError(MEMORY_EXCEEDED);
    return scryptYielding(password, salt, n, r, p, dkLen, { progress, maxMemoryBytes: MAX_SCRYPT_MEMORY_BYTES });
  });
  scrypt.lock();
  pbkdf2.register(handOverPbkdf2);
  pbkdf2.lock();
  registered = true;
}

// Any valid secp256k1 key: the first public key the library computes builds its curve tables.
const WARM_UP_KEY = `0x${"01".repeat(32)}`;
const WARM_UP_ENTROPY = new Uint8Array(16);

/**
 * Builds what the library makes on first use (the English word list, the curve's tables), each in
 * a task of its own after start-up, then derives the wallet of a fixed phrase the wallet's way, so
 * the first create, import or unlock meets neither these nor code that the engine has not compiled.
 */
export function warmUpKeyDerivation(schedule: (task: () => void) => void = (task) => setTimeout(task, 0)): void {
  schedule(() => void wordlists.en!.getWord(0));
  schedule(() => void SigningKey.computePublicKey(WARM_UP_KEY, true));
  schedule(() => {
    // A warm-up that fails costs only the first real derivation its speed.
    walletOfMnemonic(Mnemonic.fromEntropy(WARM_UP_ENTROPY)).catch(() => undefined);
  });
}
