// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { identityRecord } from "../../../test/support/identity.ts";
import { makeFeedKey, signedFeed, type FeedKey } from "../../../test/support/reward-feed.ts";
import { createStatusLine } from "../status-line.ts";
import type { NetworkIdentity } from "../../base/network-identity.ts";
import { WalletCoreError } from "../../base/wallet-core-error.ts";
import type { RewardInspection, RewardStatus } from "../../core/reward-claims.ts";
import {
  NO_INSPECTION_TEXT,
  REWARD_FEED_CHECKPOINT_KEY,
  createRewardsView,
  readRewardFeedCheckpoint,
  type RewardsWallet,
} from "./rewards-view.ts";

const markup = readFileSync(resolve(import.meta.dirname, "../../../index.html"), "utf8");
const body = markup.slice(markup.indexOf(">", markup.indexOf("<body")) + 1, markup.lastIndexOf("</body>")).replace(/<script[\s\S]*?<\/script>/g, "");

const ACCOUNT = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const DISTRIBUTOR = "0x5FbDB2315678afecb367f032d93F642f64180aa3";
const RELAYER = "0x3c44cdddb6a900fa2b585dd299e03d12fa4293bc";
const HASH = `0x${"cd".repeat(32)}`;
const FEED = "http://127.0.0.1:8788";

const settle = () => new Promise((done) => setTimeout(done, 0));
const until = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i += 1) await settle();
  expect(test()).toBe(true);
};

function artifactFor(epochId: number) {
  return {
    schema: "qor-reward-epoch/v1",
    chainId: "42801",
    distributor: DISTRIBUTOR.toLowerCase(),
    epochId: String(epochId),
    merkleRoot: `0x${epochId.toString(16).padStart(64, "0")}`,
    budgetWei: "1500000000000000000",
    claims: [{ index: 0, account: ACCOUNT, amountWei: "1500000000000000000", proof: [] }],
  };
}

function inspectionOf(artifact: unknown, status: RewardStatus): RewardInspection {
  const epochId = BigInt((artifact as { epochId: string }).epochId);
  return {
    schema: "qor-reward-epoch/v1",
    chainId: 42801n,
    distributor: DISTRIBUTOR,
    epochId,
    merkleRoot: (artifact as { merkleRoot: string }).merkleRoot,
    budgetWei: 1_500_000_000_000_000_000n,
    budgetQor: "1.5",
    claimCount: 1,
    claim: { index: 0, account: ACCOUNT, amountWei: 1_500_000_000_000_000_000n, amountQor: "1.5", proof: [] },
    source: null,
    status,
    alreadyClaimed: status === "claimed",
    swept: false,
    claimStartsAt: 1_767_225_600,
    claimEndsAt: 1_767_312_000,
    chainTime: 1_767_230_000,
    claimedTotalWei: 0n,
    claimedTotalQor: "0.0",
  };
}

interface FakeWallet extends RewardsWallet {
  identity: NetworkIdentity | null;
  statusOf: (epochId: string, call: number) => RewardStatus | Error;
  hold: Promise<void> | null;
  calls: string[];
}

function fakeWallet(): FakeWallet {
  const calls: string[] = [];
  const inspections = new Map<string, number>();
  const wallet: FakeWallet = {
    identity: identityRecord() as unknown as NetworkIdentity,
    statusOf: () => "claimable",
    hold: null,
    calls,
    get networkIdentity() {
      return wallet.identity;
    },
    get chainId() {
      if (wallet.identity === null) throw new WalletCoreError("NETWORK_IDENTITY_REQUIRED", "Choose an approved network identity");
      return 42801n;
    },
    getAddress: async () => ACCOUNT,
    inspectRewardArtifact: async (artifact) => {
      const epochId = (artifact as { epochId: string }).epochId;
      const call = (inspections.get(epochId) ?? 0) + 1;
      inspections.set(epochId, call);
      calls.push(`inspect ${epochId}`);
      if (wallet.hold) await wallet.hold;
      const status = wallet.statusOf(epochId, call);
      if (status instanceof Error) throw status;
      return inspectionOf(artifact, status);
    },
    claimReward: async (artifact) => {
      calls.push(`claim ${(artifact as { epochId: string }).epochId}`);
      return { hash: HASH, blockNumber: 12, confirmation: "confirmed", distributor: DISTRIBUTOR, epochId: "3", index: 0, amountWei: 1n, amountQor: "1.5" };
    },
    verifyRelayedRewardClaim: async (_artifact, receipt) => {
      calls.push("verify");
      const { transactionHash, blockNumber, relayerAddress } = receipt as { transactionHash: string; blockNumber: number; relayerAddress: string };
      return { hash: transactionHash, blockNumber, relayerAddress, amountWei: 1n, amountQor: "1.5", status: "claimed" };
    },
  };
  return wallet;
}

let key: FeedKey;
let elements: Map<string, HTMLElement>;
let wallet: FakeWallet;
let answers: Record<string, unknown>;
let seenPaths: string[];
let questions: string[];
let accept: boolean;
let statusHistory: string[];

const el = <T extends HTMLElement = HTMLElement>(id: string) => elements.get(id) as T;
const status = () => el("status").textContent;
const details = () => el("reward-details").textContent;
const optionTexts = () => [...el<HTMLSelectElement>("reward-feed-results").options].map((option) => option.textContent);
const buttonsDisabled = () => [el<HTMLButtonElement>("claim-reward").disabled, el<HTMLButtonElement>("relay-reward").disabled];

async function fetchImplementation(url: string, init: RequestInit): Promise<Response> {
  const { pathname } = new URL(url);
  seenPaths.push(`${init.method ?? "GET"} ${pathname}`);
  const answer = answers[pathname];
  if (typeof answer === "function") return (answer as (init: RequestInit) => Response)(init);
  if (answer === undefined) return Response.json({ error: "NOT_FOUND" }, { status: 404 });
  return Response.json(answer);
}

function setUp() {
  const line = createStatusLine(el("status"));
  const setStatus = (text: string, error = false) => {
    statusHistory.push(text);
    line.setStatus(text, error);
  };
  return createRewardsView({
    wallet,
    elements,
    setStatus,
    withBusy: async (button, action) => {
      if (button) button.disabled = true;
      try {
        await action();
      } catch (failure) {
        line.showError(failure);
      } finally {
        if (button) button.disabled = false;
      }
    },
    storage: window.localStorage,
    confirm: (question) => {
      questions.push(question);
      return accept;
    },
    loadBalance: async () => {
      wallet.calls.push("loadBalance");
      setStatus("Verbunden mit QOR Chain-ID 42801.");
    },
    fetchImplementation,
  });
}

function chooseFile(content: string) {
  const file = new File([content], "epoch.json", { type: "application/json" });
  Object.defineProperty(el("reward-artifact"), "files", { value: [file], configurable: true });
}

async function discover(feedUrl = FEED, fingerprint = "") {
  el<HTMLInputElement>("reward-feed-url").value = feedUrl;
  el<HTMLInputElement>("reward-feed-fingerprint").value = fingerprint;
  el("discover-rewards").click();
  await until(() => !el<HTMLButtonElement>("discover-rewards").disabled);
}

beforeEach(async () => {
  key ??= await makeFeedKey();
  document.body.innerHTML = body;
  window.localStorage.clear();
  elements = new Map([...document.querySelectorAll<HTMLElement>("[id]")].map((node) => [node.id, node]));
  wallet = fakeWallet();
  answers = {};
  seenPaths = [];
  questions = [];
  accept = true;
  statusHistory = [];
});

describe("artifact file inspection", () => {
  it("reads a file of exactly 5 MB and refuses one byte more", async () => {
    setUp();
    const artifact = artifactFor(3);
    const text = JSON.stringify(artifact);
    const padded = text.slice(0, -1) + `,"pad":"${"x".repeat(5 * 1024 * 1024 - text.length - 9)}"}`;
    expect(new TextEncoder().encode(padded).length).toBe(5_242_880);
    chooseFile(padded);
    el("inspect-reward").click();
    await until(() => status()!.startsWith("Reward-Epoche"));
    expect(status()).toBe("Reward-Epoche 3: claimbar, 1.5 QOR für dieses Wallet.");
    expect(details()!.split("\n")).toEqual([
      "Status: claimbar",
      "Quelle: generische Reward-Epoche",
      "Epoche: 3",
      `Distributor: ${DISTRIBUTOR}`,
      `Merkle-Root: ${artifact.merkleRoot}`,
      `Wallet: ${ACCOUNT}`,
      "Claim-Index: 0",
      "Mein Reward: 1.5 QOR",
      "Epoch-Budget: 1.5 QOR / 1 Claims",
      expect.stringMatching(/^Claim-Start: \d/),
      expect.stringMatching(/^Claim-Ende: \d/),
      "Bereits insgesamt ausgezahlt: 0.0 QOR",
    ]);
    expect(buttonsDisabled()).toEqual([false, false]);

    chooseFile(`${padded} `);
    el("reward-artifact").dispatchEvent(new Event("change"));
    expect(details()).toBe(NO_INSPECTION_TEXT);
    el("inspect-reward").click();
    await until(() => status() === "Reward-Artefakt überschreitet 5 MB");
    expect(buttonsDisabled()).toEqual([true, true]);
  });

  it.each([
    ["no file", null, "Reward-Epoch-JSON auswählen"],
    ["a file that is no JSON", "{ nope", "Reward-Artefakt ist kein gültiges JSON"],
  ])("refuses %s", async (_name, content, text) => {
    setUp();
    if (content !== null) chooseFile(content);
    el("inspect-reward").click();
    await until(() => status() === text);
    expect(el("status").classList.contains("error")).toBe(true);
  });
});

describe("feed discovery", () => {
  const discoveredFeed = async (epochs: number[], sequence = "4") => {
    answers = await signedFeed({ key, artifacts: epochs.map(artifactFor), sequence });
  };

  it("lists claimable 3, upcoming 9 and claimable 5 as 5, 3, 9 and selects the first", async () => {
    setUp();
    const statuses: Record<string, RewardStatus> = { "3": "claimable", "5": "claimable", "9": "upcoming" };
    wallet.statusOf = (epochId) => statuses[epochId]!;
    await discoveredFeed([3, 5, 9]);
    await discover();
    expect(status()).toBe("3 signierte Reward-Epoche(n) für dieses Wallet geprüft.");
    expect(optionTexts()).toEqual([
      "Epoche 5 · 1.5 QOR · claimbar",
      "Epoche 3 · 1.5 QOR · claimbar",
      "Epoche 9 · 1.5 QOR · Challenge-/Wartezeit läuft",
    ]);
    expect(el("reward-feed-results-label").hidden).toBe(false);
    expect(details()).toContain("Epoche: 5");
    expect(buttonsDisabled()).toEqual([false, false]);
  });

  it("fills an empty fingerprint from the feed and passes the stored sequence as the floor next time", async () => {
    setUp();
    await discoveredFeed([3], "4");
    await discover();
    expect(el<HTMLInputElement>("reward-feed-fingerprint").value).toBe(key.fingerprint);
    expect(window.localStorage.getItem("qor.reward-feed.fingerprint")).toBe(key.fingerprint);
    expect(window.localStorage.getItem("qor.reward-feed.url")).toBe(FEED);
    expect(JSON.parse(window.localStorage.getItem(REWARD_FEED_CHECKPOINT_KEY)!)).toEqual({
      feedUrl: FEED,
      fingerprint: key.fingerprint,
      sequence: "4",
      networkIdentity: identityRecord(),
    });
    await discoveredFeed([3], "3");
    await discover(FEED, key.fingerprint);
    expect(status()).toBe("REWARD_INDEX_ROLLBACK");
    expect(el("reward-feed-results-label").hidden).toBe(true);
    // Another address of the same feed starts from no floor.
    await discover(`${FEED}/`, key.fingerprint);
    expect(status()).toBe("1 signierte Reward-Epoche(n) für dieses Wallet geprüft.");
  });

  it("ignores a checkpoint of another feed, fingerprint or identity", () => {
    const identity = identityRecord() as unknown as NetworkIdentity;
    const store = (record: unknown) => ({ getItem: () => JSON.stringify(record) });
    const stored = { feedUrl: FEED, fingerprint: key.fingerprint, sequence: "7", networkIdentity: identity };
    expect(readRewardFeedCheckpoint(store(stored), FEED, key.fingerprint, identity)).toEqual({ sequence: "7" });
    expect(readRewardFeedCheckpoint(store(stored), `${FEED}/`, key.fingerprint, identity)).toBeNull();
    expect(readRewardFeedCheckpoint(store(stored), FEED, "", identity)).toBeNull();
    expect(readRewardFeedCheckpoint(store(stored), FEED, `sha256:${"A".repeat(43)}`, identity)).toBeNull();
    expect(readRewardFeedCheckpoint(store(stored), FEED, key.fingerprint, identityRecord({ cosmosChainId: "other-1" }) as never)).toBeNull();
    expect(readRewardFeedCheckpoint(store({ ...stored, sequence: 7 }), FEED, key.fingerprint, identity)).toBeNull();
    expect(readRewardFeedCheckpoint({ getItem: () => "{" }, FEED, key.fingerprint, identity)).toBeNull();
  });

  it("reports artifacts that all fail their inspection, and a feed without a reward", async () => {
    setUp();
    wallet.statusOf = () => new WalletCoreError("REWARD_ROOT_MISMATCH", "Artifact root does not match the current on-chain epoch");
    await discoveredFeed([3, 4]);
    await discover();
    expect(status()).toBe("2 gefundene Reward-Artefakte haben die Chain-Prüfung nicht bestanden");
    wallet.statusOf = (epochId) => (epochId === "3" ? new Error("stale") : "claimable");
    await discover();
    expect(status()).toBe("1 signierte Reward-Epoche(n) für dieses Wallet geprüft; 1 ungültige/stale Einträge verworfen.");
    answers = await signedFeed({ key, artifacts: [] });
    await discover();
    expect(status()).toBe("Der signierte Feed enthält aktuell keinen Reward für dieses Wallet.");
  });

  it("refuses a blank feed address, and an identity that changes during the discovery", async () => {
    setUp();
    await discover("  ");
    expect(status()).toBe("Der Reward-Feed ist für dieses Netzwerk noch nicht eingerichtet.");
    await discoveredFeed([3]);
    const index = answers["/v1/index"];
    answers["/v1/index"] = () => {
      wallet.identity = identityRecord({ evmChainId: "42801", cosmosChainId: "other-1" }) as unknown as NetworkIdentity;
      return Response.json(index);
    };
    await discover();
    expect(status()).toBe("Approved network changed during reward discovery; retry");
    expect(window.localStorage.getItem(REWARD_FEED_CHECKPOINT_KEY)).toBeNull();
    wallet.identity = null;
    await discover();
    expect(status()).toMatch(/^Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung/);
  });

  it("clears the previous epoch's details and buttons as soon as another epoch is chosen", async () => {
    setUp();
    wallet.statusOf = (epochId) => (epochId === "4" ? "claimable" : "expired");
    await discoveredFeed([3, 4]);
    await discover();
    expect(details()).toContain("Epoche: 4");
    let release!: () => void;
    wallet.hold = new Promise((done) => (release = done));
    const select = el<HTMLSelectElement>("reward-feed-results");
    select.value = "1";
    select.dispatchEvent(new Event("change"));
    await settle();
    expect(details()).toBe(NO_INSPECTION_TEXT);
    expect(buttonsDisabled()).toEqual([true, true]);
    release();
    wallet.hold = null;
    await until(() => details()!.includes("Epoche: 3"));
    expect(details()).toContain("Status: Claim-Zeitfenster abgelaufen");
    expect(buttonsDisabled()).toEqual([true, true]);
  });
});

describe("claims", () => {
  const inspectOne = async () => {
    answers = await signedFeed({ key, artifacts: [artifactFor(3)] });
    await discover();
    wallet.calls.length = 0;
    statusHistory.length = 0;
  };
  const submit = async () => {
    el<HTMLFormElement>("reward-form").requestSubmit(el<HTMLButtonElement>("claim-reward"));
    await until(() => !el<HTMLButtonElement>("discover-rewards").disabled && wallet.calls.length > 0);
    for (let i = 0; i < 20; i += 1) await settle();
  };

  it("claims after the question, reloads the balance and ends on the claim's text", async () => {
    setUp();
    await inspectOne();
    wallet.statusOf = (_epoch, call) => (call <= 3 ? "claimable" : "claimed");
    await submit();
    expect(questions).toEqual([`1.5 QOR aus Epoche 3 claimen? Die Wallet signiert eine Transaktion an ${DISTRIBUTOR}.`]);
    expect(wallet.calls).toEqual(["inspect 3", "claim 3", "inspect 3", "loadBalance"]);
    expect(statusHistory.at(-1)).toBe(`Reward bestätigt: ${HASH} (Block 12, 1.5 QOR)`);
    expect(status()).toBe(`Reward bestätigt: ${HASH} (Block 12, 1.5 QOR)`);
    expect(details()).toContain("Status: bereits geclaimt");
    expect(optionTexts()).toEqual(["Epoche 3 · 1.5 QOR · bereits geclaimt"]);
    expect(buttonsDisabled()).toEqual([true, true]);
  });

  it("a declined question keeps the fresh details and buttons and says nothing", async () => {
    setUp();
    await inspectOne();
    accept = false;
    await submit();
    expect(wallet.calls).toEqual(["inspect 3"]);
    expect(statusHistory).toEqual([]);
    expect(buttonsDisabled()).toEqual([false, false]);
  });

  it("keeps the hash beside the error when the re-check after a confirmed claim fails", async () => {
    setUp();
    await inspectOne();
    wallet.statusOf = (_epoch, call) => (call <= 3 ? "claimable" : new WalletCoreError("RPC_CHANGED", "RPC changed"));
    await submit();
    expect(status()).toBe(`Reward bestätigt: ${HASH} (Block 12, 1.5 QOR) – erneute Prüfung fehlgeschlagen: RPC_CHANGED: RPC changed`);
    expect(el("status").classList.contains("error")).toBe(true);
  });

  it("shows an unconfirmed claim with its hash and leaves the buttons off", async () => {
    setUp();
    await inspectOne();
    wallet.claimReward = async () => {
      wallet.calls.push("claim");
      return { hash: HASH, blockNumber: null, confirmation: "unknown", distributor: DISTRIBUTOR, epochId: "3", index: 0, amountWei: 1n, amountQor: "1.5" };
    };
    await submit();
    expect(status()).toBe(`Reward-Claim gesendet: ${HASH}. Die Bestätigung ist noch unbekannt; prüfe den Reward erneut, bevor du noch einmal claimst.`);
    expect(el("status").classList.contains("error")).toBe(false);
    expect(buttonsDisabled()).toEqual([true, true]);
    expect(wallet.calls).not.toContain("loadBalance");
  });

  it("refuses a claim without a selected artifact, and one that is no longer claimable", async () => {
    setUp();
    el<HTMLFormElement>("reward-form").requestSubmit(el<HTMLButtonElement>("claim-reward"));
    expect(status()).toBe("Reward-Artefakt zuerst auswählen und vollständig prüfen.");
    await inspectOne();
    wallet.statusOf = () => "expired";
    await submit();
    expect(status()).toBe("Reward ist derzeit nicht claimbar: Claim-Zeitfenster abgelaufen.");
    expect(questions).toEqual([]);
  });

  it("claims gaslessly through the relayer and verifies the claim on chain", async () => {
    setUp();
    await inspectOne();
    wallet.statusOf = (_epoch, call) => (call <= 3 ? "claimable" : "claimed");
    answers["/v1/info"] = {
      schema: "qor.reward-relayer-service/v1",
      chainId: "42801",
      relayerAddress: RELAYER,
      minimumClaimWei: "0",
      maxFeeWeiPerClaim: "1",
      maxDailyFeeWei: "1",
      maxGasLimit: "1",
      distributors: [DISTRIBUTOR.toLowerCase()],
    };
    let posted: Record<string, unknown> = {};
    answers["/v1/claims"] = (init: RequestInit) => {
      posted = JSON.parse(String(init.body));
      return Response.json({
        schema: "qor.reward-relay-receipt/v1",
        status: "confirmed",
        chainId: "42801",
        distributor: posted.distributor,
        account: posted.account,
        relayerAddress: RELAYER,
        epochId: posted.epochId,
        amountWei: posted.amountWei,
        index: posted.index,
        blockNumber: 14,
        transactionHash: HASH,
      });
    };
    seenPaths.length = 0;
    el<HTMLInputElement>("reward-relayer-url").value = "http://127.0.0.1:8789";
    el("relay-reward").click();
    await until(() => status()!.startsWith("Gasloser Reward bestätigt"));
    expect(status()).toBe(`Gasloser Reward bestätigt: ${HASH} (Block 14, 1.5 QOR; Gas zahlte ${RELAYER}).`);
    expect(posted).toEqual({
      schema: "qor.reward-relay-request/v1",
      distributor: DISTRIBUTOR,
      epochId: "3",
      index: 0,
      account: ACCOUNT,
      amountWei: "1500000000000000000",
      proof: [],
    });
    expect(seenPaths).toEqual(["GET /v1/info", "POST /v1/claims"]);
    expect(wallet.calls).toEqual(["inspect 3", "verify", "inspect 3", "loadBalance"]);
    expect(questions.at(-1)).toBe(
      "1.5 QOR aus Epoche 3 gaslos claimen? Der Relayer erhält nur den öffentlichen Merkle-Proof und niemals einen Wallet-Schlüssel.",
    );
  });

  it("stores a relayer address that the client then refuses", async () => {
    setUp();
    await inspectOne();
    el<HTMLInputElement>("reward-relayer-url").value = "http://relayer.example";
    el("relay-reward").click();
    await until(() => status() === "INSECURE_REWARD_RELAYER_URL");
    expect(window.localStorage.getItem("qor.reward-relayer.url")).toBe("http://relayer.example");
    el<HTMLInputElement>("reward-relayer-url").value = " ";
    el("relay-reward").click();
    await until(() => status() === "Der Reward-Relayer ist für dieses Netzwerk noch nicht eingerichtet.");
  });

  it("forgets everything on a reset", async () => {
    const view = setUp();
    await inspectOne();
    view.resetRewardState();
    expect([details(), optionTexts(), el("reward-feed-results-label").hidden, buttonsDisabled()]).toEqual([NO_INSPECTION_TEXT, [], true, [true, true]]);
  });
});
