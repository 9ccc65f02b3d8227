// A stored wallet for the computing-job tests: a keystore text that the native rules accept and whose
// address the wallet core reads without unlocking. Its key material is never used.
import { getAddress } from "ethers";

const hex64 = "0123456789abcdef".repeat(4);
const address = "0x0123456789abcdef0123456789abcdef01234567";

export const CONTRIBUTOR_KEYSTORE = JSON.stringify({
  version: 3,
  id: "7c0f2f4e-5b8a-4f43-9a51-1f0c3e2d9b10",
  address: address.slice(2),
  crypto: {
    cipher: "aes-128-ctr",
    ciphertext: hex64,
    cipherparams: { iv: "00112233445566778899aabbccddeeff" },
    kdf: "scrypt",
    kdfparams: { dklen: 32, n: 131072, p: 1, r: 8, salt: hex64 },
    mac: hex64,
  },
});

/** The payout address the card uses: the keystore's address in checksummed form. */
export const CONTRIBUTOR_PAYOUT = getAddress(address);
