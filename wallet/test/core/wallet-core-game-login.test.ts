// WalletCore's game login against a scripted node on loopback: single-use approvals tied to the
// session, the network checked around the signature, and the replay register.
import { Wallet, encryptKeystoreJson, verifyMessage } from "ethers";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { JsonRpcProvider } from "ethers";
import type { GameCoreAccess } from "../../src/core/game-access.ts";
import { GameLogin } from "../../src/core/game-login.ts";
import { validateNetworkIdentity } from "../../src/base/network-identity.ts";
import { WalletCore, WalletCoreError } from "../../src/core/wallet-core.ts";
import { challengeText, exchangeId, gameContext, identityDigest } from "../support/game-fixtures.ts";
import { identityRecord } from "../support/identity.ts";
import { JsonRpcStandIn } from "../support/json-rpc-stand-in.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { scriptedChain } from "../support/scripted-chain.ts";

const PASSWORD = "correct horse battery";
const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const ACCOUNT = new Wallet(KEY).address.toLowerCase();
const START = Date.parse("2026-12-19T06:00:00.000Z");

let keystoreText: string;
let stand: JsonRpcStandIn;
let clock: number;

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof WalletCoreError) return `${error.code}: ${error.message}`;
    throw error;
  }
  return "resolved";
}

async function unlockedCore(options: { identity?: unknown } = {}): Promise<WalletCore> {
  const core = new WalletCore({
    storage: new MemoryKeystore(keystoreText),
    rpcUrl: stand.url,
    networkIdentity: options.identity === undefined ? identityRecord() : options.identity,
    now: () => clock,
  });
  await core.unlock(PASSWORD);
  return core;
}

const challenge = (nonce: string = exchangeId(), ttl = 60_000) =>
  challengeText({ account: ACCOUNT, nonce, expiresAt: new Date(clock + ttl).toISOString() });

beforeEach(async () => {
  if (!keystoreText) {
    const wallet = new Wallet(KEY);
    keystoreText = await encryptKeystoreJson({ address: wallet.address, privateKey: wallet.privateKey }, PASSWORD, {
      scrypt: { N: 1024 },
    });
  }
  clock = START;
  stand = await new JsonRpcStandIn(scriptedChain().script).start();
});

afterEach(async () => {
  await stand.stop();
});

describe("game login approvals", () => {
  it("signs the challenge once as a personal message of the wallet's key", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameLogin(gameContext());
    expect(approval.approvalId).toMatch(/^[0-9a-f]{64}$/);
    expect(approval.account).toBe(ACCOUNT);
    expect(approval.expiresAt).toBe(new Date(START + 300_000).toISOString());
    expect(Object.isFrozen(approval)).toBe(true);
    const text = challenge();
    const signed = await core.signGameLogin(approval.approvalId, text);
    expect(signed.account).toBe(ACCOUNT);
    expect(signed.signature).toMatch(/^0x[0-9a-f]{130}$/);
    expect(verifyMessage(text, signed.signature).toLowerCase()).toBe(ACCOUNT);
    expect(await failure(core.signGameLogin(approval.approvalId, challenge()))).toBe(
      "INVALID_GAME_APPROVAL: Review a new game login request",
    );
  });

  it.each([
    [
      "a locked wallet",
      async (core: WalletCore) => core.lock(),
      gameContext(),
      "WALLET_LOCKED: Unlock the wallet before sharing a game account",
    ],
    [
      "no approved network",
      async (core: WalletCore) => core.clearNetworkIdentity(),
      gameContext(),
      "NETWORK_IDENTITY_REQUIRED: Game login requires an approved network",
    ],
    [
      "a game on another network",
      async () => undefined,
      gameContext({
        networkIdentity: identityRecord({ evmChainId: "7" }),
        networkIdentitySha256: identityDigest(identityRecord({ evmChainId: "7" })),
      }),
      "NETWORK_MISMATCH: The game requests a different approved network",
    ],
    [
      "a clock that gives no time",
      async () => {
        clock = Number.NaN;
      },
      gameContext(),
      "INVALID_CLOCK: Game login time is unavailable",
    ],
  ])("prepare refuses %s", async (_case, arrange, context, expected) => {
    const core = await unlockedCore();
    await arrange(core);
    expect(await failure(core.prepareGameLogin(context))).toBe(expected);
  });

  it("refuses a prepare while a credential operation runs", async () => {
    const core = await unlockedCore();
    const unlocking = core.unlock(PASSWORD);
    expect(await failure(core.prepareGameLogin(gameContext()))).toBe("WALLET_BUSY: Wait for the current wallet operation");
    await unlocking;
  });

  it("a lock, a new node address, a new prepare or the passing of 300,000 ms void the approval", async () => {
    const core = await unlockedCore();
    const voided: Array<[string, () => void, string]> = [
      ["lock", () => core.lock(), "INVALID_GAME_APPROVAL: Review a new game login request"],
      ["node", () => core.setRpcUrl(stand.url), "WALLET_SESSION_CHANGED: Wallet or login approval changed; request a new login"],
      ["expiry", () => (clock += 300_000), "LOGIN_EXPIRED: Game login approval expired"],
    ];
    for (const [, change, expected] of voided) {
      if (!core.isUnlocked) await core.unlock(PASSWORD);
      clock = START;
      const approval = await core.prepareGameLogin(gameContext());
      change();
      expect(await failure(core.signGameLogin(approval.approvalId, challenge()))).toBe(expected);
    }
    const first = await core.prepareGameLogin(gameContext());
    await core.prepareGameLogin(gameContext());
    expect(await failure(core.signGameLogin(first.approvalId, challenge()))).toBe(
      "INVALID_GAME_APPROVAL: Review a new game login request",
    );
  });

  it("a lock while the signature waits for the node ends it before the key signs", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameLogin(gameContext());
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const script = stand.script;
    stand.script = { ...script, eth_chainId: async (params, call) => (await held, script.eth_chainId!(params, call)) };
    const signing = core.signGameLogin(approval.approvalId, challenge());
    await new Promise((resolve) => setTimeout(resolve, 50));
    core.lock();
    release();
    expect(await failure(signing)).toBe("WALLET_SESSION_CHANGED: Wallet or login approval changed; request a new login");
  });

  it("a challenge that expires while signing is refused", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameLogin(gameContext());
    const text = challenge(exchangeId(), 1_000);
    const script = stand.script;
    stand.script = { ...script, eth_chainId: (params, call) => ((clock += 600), script.eth_chainId!(params, call)) };
    expect(await failure(core.signGameLogin(approval.approvalId, text))).toBe("LOGIN_EXPIRED: The game challenge expired");
  });

  it("refuses a second signature for the same origin, session and nonce until it expires", async () => {
    const core = await unlockedCore();
    const nonce = exchangeId();
    await core.signGameLogin((await core.prepareGameLogin(gameContext())).approvalId, challenge(nonce));
    const again = await core.prepareGameLogin(gameContext());
    expect(await failure(core.signGameLogin(again.approvalId, challenge(nonce)))).toBe(
      "GAME_LOGIN_REPLAY: This game challenge was already reviewed",
    );
    // The entry is pruned once its challenge expired: a later challenge with that nonce may sign.
    clock += 60_000;
    const later = await core.prepareGameLogin(gameContext());
    expect((await core.signGameLogin(later.approvalId, challenge(nonce))).account).toBe(ACCOUNT);
  });

  it("holds at most 256 unexpired entries", async () => {
    // The register on its own, over a node that answers at once: 256 round trips to loopback add nothing.
    const wallet = new Wallet(KEY);
    const access: GameCoreAccess = {
      now: () => clock,
      sessionVersion: 1,
      busy: false,
      identity: validateNetworkIdentity(identityRecord()),
      wallet,
      verifiedProvider: async () => ({}) as JsonRpcProvider,
      recheckProvider: async () => undefined,
      randomId: () => exchangeId(),
    };
    const login = new GameLogin(access);
    for (let entry = 0; entry < 256; entry += 1) {
      await login.sign((await login.prepare(gameContext())).approvalId, challenge());
    }
    const approval = await login.prepare(gameContext());
    expect(await failure(login.sign(approval.approvalId, challenge()))).toBe("WALLET_BUSY: Too many recent game login requests");
    clock += 60_000;
    const pruned = await login.prepare(gameContext());
    expect((await login.sign(pruned.approvalId, challenge())).account).toBe(ACCOUNT);
  });
});
