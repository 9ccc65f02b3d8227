// A V3 keystore encrypted with PBKDF2 (the library writes scrypt ones only), built with Node's crypto.
import { createCipheriv, pbkdf2Sync, randomBytes, randomUUID } from "node:crypto";
import { Wallet, concat, keccak256 } from "ethers";

export function pbkdf2Keystore(key: string, password: string, rounds: number, algorithm: "sha256" | "sha512" = "sha256"): string {
  const salt = randomBytes(32);
  const iv = randomBytes(16);
  const derived = pbkdf2Sync(Buffer.from(password.normalize("NFKC"), "utf8"), salt, rounds, 32, algorithm);
  const cipher = createCipheriv("aes-128-ctr", derived.subarray(0, 16), iv);
  const ciphertext = Buffer.concat([cipher.update(Buffer.from(key.slice(2), "hex")), cipher.final()]);
  const mac = keccak256(concat([derived.subarray(16, 32), ciphertext])).slice(2);
  return JSON.stringify({
    version: 3,
    id: randomUUID(),
    address: new Wallet(key).address.slice(2).toLowerCase(),
    crypto: {
      ciphertext: ciphertext.toString("hex"),
      cipherparams: { iv: iv.toString("hex") },
      cipher: "aes-128-ctr",
      kdf: "pbkdf2",
      kdfparams: { dklen: 32, salt: salt.toString("hex"), c: rounds, prf: `hmac-${algorithm}` },
      mac,
    },
  });
}
