// WalletCore's item grants against a scripted node on loopback: approval, review, EIP-712
// signature and dispatch, with the trusted registry, the approval checks and the replay register.
import { Wallet, encryptKeystoreJson, verifyTypedData, type JsonRpcProvider } from "ethers";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { GameCoreAccess } from "../../src/core/game-access.ts";
import { ItemGrants } from "../../src/core/item-grants.ts";
import { validateNetworkIdentity } from "../../src/base/network-identity.ts";
import { WalletCore, WalletCoreError } from "../../src/core/wallet-core.ts";
import { itemRecordDigest } from "../../src/features/games/game-item-records.ts";
import { parseItemGrantTrust, toItemGrantWireCode } from "../../src/features/games/item-grant-protocol.ts";
import { challengeText, exchangeId, gameContext } from "../support/game-fixtures.ts";
import { identityRecord } from "../support/identity.ts";
import { grantContextRecord, grantRecord, itemRecords, registryRecord, trustRecord, type ItemRecords } from "../support/item-fixtures.ts";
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
let records: ItemRecords;
let trust: Record<string, unknown>;

const seconds = () => Math.floor(clock / 1000);

async function failure(promise: Promise<unknown> | (() => unknown)): Promise<string> {
  try {
    await (typeof promise === "function" ? promise() : promise);
  } catch (error) {
    if (error instanceof WalletCoreError) return `${error.code}: ${error.message}`;
    return (error as { code?: string }).code ?? String(error);
  }
  return "resolved";
}

async function unlockedCore(options: { mode?: "web" | "unsupported-native"; trust?: unknown; rpcUrl?: string | null } = {}): Promise<WalletCore> {
  const core = new WalletCore({
    storage: new MemoryKeystore(keystoreText),
    rpcUrl: options.rpcUrl === undefined ? stand.url : options.rpcUrl,
    networkIdentity: identityRecord(),
    now: () => clock,
    itemGrantMode: options.mode ?? "web",
    itemGrantTrust: options.trust === undefined ? trust : options.trust,
  });
  await core.unlock(PASSWORD);
  return core;
}

const context = (overrides: Record<string, unknown> = {}) => grantContextRecord(records, trust.registrySha256 as string, overrides);
const grant = (overrides: Record<string, unknown> = {}) => grantRecord(records, ACCOUNT, seconds(), overrides);

beforeAll(async () => {
  const wallet = new Wallet(KEY);
  keystoreText = await encryptKeystoreJson({ address: wallet.address, privateKey: wallet.privateKey }, PASSWORD, { scrypt: { N: 1024 } });
  records = itemRecords();
  trust = trustRecord(JSON.stringify(registryRecord(records)));
});

beforeEach(async () => {
  clock = START;
  stand = await new JsonRpcStandIn(scriptedChain().script).start();
});

afterEach(async () => {
  await stand.stop();
});

describe("item grants", () => {
  it("signs the reviewed grant as EIP-712 typed data and hands it out once", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameItemGrant(context());
    expect(approval).toMatchObject({ account: ACCOUNT, expiresAt: new Date(START + 300_000).toISOString() });
    expect(core.isGameItemGrantApprovalCurrent(approval.approvalId)).toBe(true);
    const review = await core.reviewGameItemGrant(approval.approvalId, grant({ canConsume: true }));
    expect(review.grantSha256).toBe(await itemRecordDigest(review.grant));
    expect(review.item).toMatchObject({ collectionId: "1", itemId: "1", maximumDurability: "100", templateId: "sword" });
    expect(review.meaning).toEqual({
      globalAssetState: true,
      onchainTransferOrApproval: false,
      canConsume: true,
      maximumDamage: "5",
      generalRevocationAvailable: false,
      independentOwnershipVerified: false,
    });
    const authorization = await core.signGameItemGrant(approval.approvalId);
    expect(authorization.schema).toBe("qor.game-item-owner-authorization/v1");
    expect(authorization.signature).toMatch(/^0x[0-9a-f]{130}$/);
    expect(["1b", "1c"]).toContain(authorization.signature.slice(-2));
    const types = { OwnerGrant: review.types.OwnerGrant.map((field) => ({ ...field })) };
    expect(verifyTypedData(review.domain, types, review.message, authorization.signature).toLowerCase()).toBe(ACCOUNT);
    expect(core.isGameItemGrantDispatchCurrent(approval.approvalId)).toBe(true);
    expect(core.consumeGameItemGrantDispatch(approval.approvalId, review.grantSha256)).toBe(true);
    expect(await failure(() => core.consumeGameItemGrantDispatch(approval.approvalId, review.grantSha256))).toBe(
      "INVALID_ITEM_GRANT_DISPATCH: Request a new item-grant review",
    );
  });

  it.each<[string, () => Promise<WalletCore>, string, string]>([
    ["the desktop mode", () => unlockedCore({ mode: "unsupported-native" }), "NATIVE_UNSUPPORTED: Native item-grant handoff is not supported", "NATIVE_UNSUPPORTED"],
    ["no trust record", () => unlockedCore({ trust: null }), "ITEM_GRANT_TRUST_REQUIRED: No independently configured item registry is available", "GRANT_UNAVAILABLE"],
    ["a locked wallet", async () => {
      const core = await unlockedCore();
      core.lock();
      return core;
    }, "WALLET_LOCKED: Unlock before sharing an item-grant account", "GRANT_UNAVAILABLE"],
    ["no node", () => unlockedCore({ rpcUrl: null }), "RPC_NOT_CONFIGURED: Die Netzwerkverbindung ist noch nicht eingerichtet.", "GRANT_UNAVAILABLE"],
  ])("prepare refuses %s", async (_case, make, expected, wire) => {
    const core = await make();
    let thrown: unknown;
    try {
      await core.prepareGameItemGrant(context());
    } catch (error) {
      thrown = error;
    }
    expect(`${(thrown as WalletCoreError).code}: ${(thrown as Error).message}`).toBe(expected);
    expect(toItemGrantWireCode(thrown)).toBe(wire);
    expect(core.isGameItemGrantApprovalCurrent("0".repeat(64))).toBe(false);
    expect(core.isGameItemGrantDispatchCurrent("0".repeat(64))).toBe(false);
  });

  it("a bad trust record stops the construction", () => {
    expect(() => new WalletCore({ storage: new MemoryKeystore(), rpcUrl: null, itemGrantMode: "web", itemGrantTrust: { ...trust, registrySha256: "x" } })).toThrow(
      "ITEM_GRANT_TRUST_INVALID",
    );
    expect(() => new WalletCore({ storage: new MemoryKeystore(), rpcUrl: null, itemGrantMode: "native" as "web" })).toThrow("Select an explicit supported grant mode");
  });

  it("a prepare that passed its first checks ends a pending login even when it fails later", async () => {
    const core = await unlockedCore();
    const login = await core.prepareGameLogin(gameContext());
    expect(await failure(core.prepareGameItemGrant(context({ stateAuthorityOrigin: "https://other.example" })))).toBe(
      "ITEM_GRANT_CONTEXT_UNTRUSTED",
    );
    expect(await failure(core.signGameLogin(login.approvalId, "x"))).toBe("INVALID_GAME_APPROVAL: Review a new game login request");
  });

  it("a prepare refused as busy while a login signs ends nothing", async () => {
    const core = await unlockedCore();
    const login = await core.prepareGameLogin(gameContext());
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const script = stand.script;
    stand.script = { ...script, eth_chainId: async (params, call) => (await held, script.eth_chainId!(params, call)) };
    const signing = core.signGameLogin(
      login.approvalId,
      challengeText({ account: ACCOUNT, nonce: exchangeId(), expiresAt: new Date(clock + 60_000).toISOString() }),
    );
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(await failure(core.prepareGameItemGrant(context()))).toBe("WALLET_BUSY: Wait for the current wallet operation");
    release();
    expect((await signing).account).toBe(ACCOUNT);
  });

  it("a second review is refused and keeps the first; a failing review ends the approval", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameItemGrant(context());
    const first = await core.reviewGameItemGrant(approval.approvalId, grant());
    expect(await failure(core.reviewGameItemGrant(approval.approvalId, grant({ maximumDamage: "6" })))).toBe(
      "INVALID_ITEM_GRANT_APPROVAL: Review a new item grant",
    );
    const signed = await core.signGameItemGrant(approval.approvalId);
    expect(signed.grant.maximumDamage).toBe(first.grant.maximumDamage);

    const other = await core.prepareGameItemGrant(context());
    expect(await failure(core.reviewGameItemGrant(other.approvalId, grant({ owner: `0x${"cd".repeat(20)}` })))).toBe(
      "ITEM_GRANT_OWNER_MISMATCH: The grant owner differs from the shared account",
    );
    expect(core.isGameItemGrantApprovalCurrent(other.approvalId)).toBe(false);
  });

  it("refuses a second signature for one nonce until the first grant expired", async () => {
    const core = await unlockedCore();
    const nonce = `0x${"77".repeat(32)}`;
    const sign = async () => {
      const approval = await core.prepareGameItemGrant(context());
      await core.reviewGameItemGrant(approval.approvalId, grant({ nonce, expiresAt: String(seconds() + 60) }));
      return core.signGameItemGrant(approval.approvalId);
    };
    await sign();
    expect(await failure(sign())).toBe("ITEM_GRANT_REPLAY: This grant nonce was already reviewed");
    clock += 60_000;
    expect((await sign()).grant.nonce).toBe(nonce);
  });

  it("a lock between signing and consuming leaves nothing to dispatch; so does a wrong digest", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameItemGrant(context());
    const review = await core.reviewGameItemGrant(approval.approvalId, grant());
    await core.signGameItemGrant(approval.approvalId);
    core.lock();
    expect(core.isGameItemGrantDispatchCurrent(approval.approvalId)).toBe(false);
    expect(await failure(() => core.consumeGameItemGrantDispatch(approval.approvalId, review.grantSha256))).toBe(
      "INVALID_ITEM_GRANT_DISPATCH: Request a new item-grant review",
    );

    await core.unlock(PASSWORD);
    const next = await core.prepareGameItemGrant(context());
    const nextReview = await core.reviewGameItemGrant(next.approvalId, grant());
    await core.signGameItemGrant(next.approvalId);
    expect(await failure(() => core.consumeGameItemGrantDispatch(next.approvalId, "0".repeat(64)))).toBe(
      "INVALID_ITEM_GRANT_DISPATCH: Request a new item-grant review",
    );
    expect(await failure(() => core.consumeGameItemGrantDispatch(next.approvalId, nextReview.grantSha256))).toBe(
      "INVALID_ITEM_GRANT_DISPATCH: Request a new item-grant review",
    );
  });

  it("a grant whose expiry passes before dispatch is refused at consume", async () => {
    const core = await unlockedCore();
    const approval = await core.prepareGameItemGrant(context());
    const review = await core.reviewGameItemGrant(approval.approvalId, grant({ expiresAt: String(seconds() + 10) }));
    await core.signGameItemGrant(approval.approvalId);
    clock += 10_000;
    expect(await failure(() => core.consumeGameItemGrantDispatch(approval.approvalId, review.grantSha256))).toBe(
      "GRANT_EXPIRED: The owner grant expired before dispatch",
    );
  });

  it("holds at most 256 unexpired replay entries", async () => {
    const access: GameCoreAccess = {
      now: () => clock,
      sessionVersion: 1,
      busy: false,
      identity: validateNetworkIdentity(identityRecord()),
      wallet: new Wallet(KEY),
      verifiedProvider: async () => ({}) as JsonRpcProvider,
      recheckProvider: async () => undefined,
      randomId: () => exchangeId(),
    };
    const grants = new ItemGrants(access, "web", parseItemGrantTrust(trust));
    const signOne = async () => {
      const approval = await grants.prepare(context());
      await grants.review(approval.approvalId, grant());
      return grants.sign(approval.approvalId);
    };
    for (let entry = 0; entry < 256; entry += 1) await signOne();
    expect(await failure(signOne())).toBe("WALLET_BUSY: Too many recent item grants");
  });
});
