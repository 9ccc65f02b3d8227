// A keystore text of the shape the host's vault accepts; its cipher text is filler and never decrypts.
const hex64 = "0123456789abcdef".repeat(4);

export function shapedKeystore(id: string): string {
  return JSON.stringify({
    version: 3,
    id,
    address: "0x0123456789abcdef0123456789abcdef01234567",
    crypto: {
      mac: hex64,
      cipher: "aes-128-ctr",
      ciphertext: hex64,
      cipherparams: { iv: "00112233445566778899aabbccddeeff" },
      kdf: "scrypt",
      kdfparams: { n: 131072 },
    },
  });
}
