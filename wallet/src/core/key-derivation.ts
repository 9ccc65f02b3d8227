// Puts the wallet's own key derivations in the library's place, once, and locks them there: every
// asynchronous keystore encryption and decryption runs scrypt in slices, PBKDF2 requests come
// from the sliced derivation's hand-over, and no later module can replace either. The page's
// start-up calls it before anything derives a key.
import { pbkdf2, scrypt } from "ethers";
import { handOverPbkdf2 } from "./pbkdf2.ts";
import { MEMORY_EXCEEDED, scryptYielding } from "./scrypt.ts";
import { MAX_SCRYPT_N, MAX_SCRYPT_P, MAX_SCRYPT_R } from "./wallet-keys.ts";

let registered = false;

/** Later calls change nothing. */
export function registerWalletKeyDerivation(): void {
  if (registered) return;
  const maxMemoryBytes = 128 * MAX_SCRYPT_R * (MAX_SCRYPT_N + MAX_SCRYPT_P);
  scrypt.register(async (password, salt, n, r, p, dkLen, progress) => {
    if (n > MAX_SCRYPT_N || r > MAX_SCRYPT_R || p > MAX_SCRYPT_P) throw new RangeError(MEMORY_EXCEEDED);
    return scryptYielding(password, salt, n, r, p, dkLen, { progress, maxMemoryBytes });
  });
  scrypt.lock();
  pbkdf2.register(handOverPbkdf2);
  pbkdf2.lock();
  registered = true;
}
