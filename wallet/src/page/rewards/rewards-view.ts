// The rewards view's handlers: inspect an artifact file, discover the wallet's epochs in the signed
// feed (with its rollback checkpoint), choose an epoch, and claim directly or through the gasless
// relayer. Every claim re-inspects the artifact before it is sent and after it is confirmed.
import { formatUnixSeconds, rewardSourceLabel, rewardStatusLabel, rewardStatusRank } from "../format.ts";
import { describeFailure, type SetStatus, type WithBusy } from "../status-line.ts";
import type { NetworkIdentity } from "../../base/network-identity.ts";
import type { RelayedRewardClaimResult, RewardClaimResult, RewardInspection } from "../../core/reward-claims.ts";
import { RewardFeedClient } from "../../features/rewards/reward-feed-client.ts";
import { parseDecimalText, type RewardIndexEntry } from "../../features/rewards/reward-feed-records.ts";
import { RewardRelayerClient } from "../../features/rewards/reward-relayer-client.ts";
import type { FetchImplementation } from "../../features/rewards/service-http.ts";

export const REWARD_FEED_URL_KEY = "qor.reward-feed.url";
export const REWARD_FEED_FINGERPRINT_KEY = "qor.reward-feed.fingerprint";
export const REWARD_FEED_CHECKPOINT_KEY = "qor.reward-feed.checkpoint";
export const REWARD_RELAYER_URL_KEY = "qor.reward-relayer.url";
export const MAX_REWARD_FILE_BYTES = 5 * 1024 * 1024;

export const NO_INSPECTION_TEXT = "Noch kein Reward-Artefakt geprüft.";
const CHOOSE_FILE = "Reward-Epoch-JSON auswählen";
const FILE_TOO_LARGE = "Reward-Artefakt überschreitet 5 MB";
const FILE_NOT_JSON = "Reward-Artefakt ist kein gültiges JSON";
const INSPECTING = "Reward-Proof, Chain-ID und Contractzustand werden geprüft …";
const FEED_NOT_SET_UP = "Der Reward-Feed ist für dieses Netzwerk noch nicht eingerichtet.";
const DISCOVERING = "Signierter Reward-Index und Artefakte werden geprüft …";
export const NETWORK_CHANGED_DURING_DISCOVERY = "Approved network changed during reward discovery; retry";
const NOTHING_IN_FEED = "Der signierte Feed enthält aktuell keinen Reward für dieses Wallet.";
const EPOCH_UNAVAILABLE = "Ausgewählte Reward-Epoche ist nicht verfügbar";
const SELECT_FIRST = "Reward-Artefakt zuerst auswählen und vollständig prüfen.";
const RELAYER_NOT_SET_UP = "Der Reward-Relayer ist für dieses Netzwerk noch nicht eingerichtet.";
const RELAYING = "Relayer prüft Proof, Budget und Gaslimit und wartet auf die Chain-Bestätigung …";

/** What the rewards view needs of the wallet core. */
export interface RewardsWallet {
  readonly networkIdentity: NetworkIdentity | null;
  readonly chainId: bigint;
  getAddress(): Promise<string>;
  inspectRewardArtifact(artifact: unknown): Promise<RewardInspection>;
  claimReward(artifact: unknown): Promise<RewardClaimResult>;
  verifyRelayedRewardClaim(artifact: unknown, receipt: unknown): Promise<RelayedRewardClaimResult>;
}

export interface RewardsViewOptions {
  readonly wallet: RewardsWallet;
  readonly elements: ReadonlyMap<string, HTMLElement>;
  readonly withBusy: WithBusy;
  readonly setStatus: SetStatus;
  readonly storage: Pick<Storage, "getItem" | "setItem"> | null;
  readonly confirm: (question: string) => boolean;
  readonly loadBalance: () => Promise<void>;
  /** The HTTP operation of the feed and relayer clients; the platform's fetch when absent. */
  readonly fetchImplementation?: FetchImplementation;
}

export interface DiscoveredReward {
  readonly entry: RewardIndexEntry;
  readonly artifact: unknown;
  inspected: RewardInspection;
}

export interface RewardsView {
  resetRewardState(): void;
}

interface RewardFeedCheckpoint {
  readonly sequence: string;
}

export function readRewardFeedCheckpoint(
  storage: Pick<Storage, "getItem"> | null,
  feedUrl: string,
  fingerprint: string,
  identity: NetworkIdentity | null,
): RewardFeedCheckpoint | null {
  if (fingerprint === "" || identity === null) return null;
  let stored: unknown;
  try {
    const text = storage?.getItem(REWARD_FEED_CHECKPOINT_KEY);
    if (typeof text !== "string") return null;
    stored = JSON.parse(text);
  } catch {
    return null;
  }
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return null;
  const { feedUrl: url, fingerprint: key, sequence, networkIdentity } = stored as Record<string, unknown>;
  if (url !== feedUrl || key !== fingerprint || JSON.stringify(networkIdentity) !== JSON.stringify(identity)) return null;
  // A sequence the feed client would refuse would block every later discovery; it counts as none.
  if (typeof sequence !== "string" || parseDecimalText(sequence) === null) return null;
  return { sequence };
}

function fail(text: string): never {
  throw new Error(text);
}

export function createRewardsView(options: RewardsViewOptions): RewardsView {
  const { wallet, elements, withBusy, setStatus, storage } = options;
  const el = <T extends HTMLElement = HTMLElement>(id: string) => elements.get(id) as T | undefined;
  const fileField = el<HTMLInputElement>("reward-artifact");
  const details = el("reward-details");
  const results = el<HTMLSelectElement>("reward-feed-results");
  const resultsLabel = el("reward-feed-results-label");
  const claimButton = el<HTMLButtonElement>("claim-reward");
  const relayButton = el<HTMLButtonElement>("relay-reward");
  const feedField = el<HTMLInputElement>("reward-feed-url");
  const fingerprintField = el<HTMLInputElement>("reward-feed-fingerprint");
  const relayerField = el<HTMLInputElement>("reward-relayer-url");

  let selectedArtifact: unknown = null;
  let hasSelection = false;
  let lastInspection: RewardInspection | null = null;
  let discovered: DiscoveredReward[] = [];

  const updateClaimButtons = () => {
    const claimable = lastInspection !== null && lastInspection.status === "claimable";
    if (claimButton) claimButton.disabled = !claimable;
    if (relayButton) relayButton.disabled = !claimable;
  };

  const showRewardDetails = (inspection: RewardInspection) => {
    const { claim } = inspection;
    if (details) {
      details.textContent = [
        `Status: ${rewardStatusLabel(inspection.status)}`,
        `Quelle: ${rewardSourceLabel(inspection.source)}`,
        `Epoche: ${inspection.epochId}`,
        `Distributor: ${inspection.distributor}`,
        `Merkle-Root: ${inspection.merkleRoot}`,
        `Wallet: ${claim.account}`,
        `Claim-Index: ${claim.index}`,
        `Mein Reward: ${claim.amountQor} QOR`,
        `Epoch-Budget: ${inspection.budgetQor} QOR / ${inspection.claimCount} Claims`,
        `Claim-Start: ${formatUnixSeconds(inspection.claimStartsAt)}`,
        `Claim-Ende: ${formatUnixSeconds(inspection.claimEndsAt)}`,
        `Bereits insgesamt ausgezahlt: ${inspection.claimedTotalQor} QOR`,
      ].join("\n");
    }
    updateClaimButtons();
  };

  const resetRewardState = () => {
    selectedArtifact = null;
    hasSelection = false;
    lastInspection = null;
    discovered = [];
    results?.replaceChildren();
    if (resultsLabel) resultsLabel.hidden = true;
    if (details) details.textContent = NO_INSPECTION_TEXT;
    updateClaimButtons();
  };

  const renderDiscoveredRewards = (position = 0) => {
    if (results) {
      const doc = results.ownerDocument;
      results.replaceChildren(
        ...discovered.map((reward, index) => {
          const option = doc.createElement("option");
          option.value = String(index);
          option.textContent = `Epoche ${reward.inspected.epochId} · ${reward.inspected.claim.amountQor} QOR · ${rewardStatusLabel(reward.inspected.status)}`;
          return option;
        }),
      );
      results.selectedIndex = discovered.length === 0 ? -1 : position;
    }
    if (resultsLabel) resultsLabel.hidden = discovered.length === 0;
  };

  const updateDiscoveredReward = (inspection: RewardInspection) => {
    const position = discovered.findIndex((reward) => hasSelection && reward.artifact === selectedArtifact);
    if (position < 0) return;
    discovered[position]!.inspected = inspection;
    renderDiscoveredRewards(position);
  };

  const inspectSelected = async (): Promise<RewardInspection> => {
    const inspection = await wallet.inspectRewardArtifact(selectedArtifact);
    lastInspection = inspection;
    updateDiscoveredReward(inspection);
    showRewardDetails(inspection);
    return inspection;
  };

  const selectDiscoveredReward = async (position: number) => {
    const reward = Number.isInteger(position) ? discovered[position] : undefined;
    if (reward === undefined) fail(EPOCH_UNAVAILABLE);
    selectedArtifact = reward.artifact;
    hasSelection = true;
    // The previous epoch's details and buttons go at once, not after this epoch's re-check.
    lastInspection = null;
    if (details) details.textContent = NO_INSPECTION_TEXT;
    updateClaimButtons();
    const inspection = await wallet.inspectRewardArtifact(reward.artifact);
    // A later choice (or a reset) took over while this one was checked.
    if (!hasSelection || selectedArtifact !== reward.artifact) return;
    lastInspection = inspection;
    reward.inspected = inspection;
    renderDiscoveredRewards(position);
    showRewardDetails(inspection);
  };

  const inspectRewardFile = async () => {
    resetRewardState();
    const file = fileField?.files?.[0];
    if (!file) fail(CHOOSE_FILE);
    if (file.size > MAX_REWARD_FILE_BYTES) fail(FILE_TOO_LARGE);
    let artifact: unknown;
    try {
      artifact = JSON.parse(await file.text());
    } catch {
      fail(FILE_NOT_JSON);
    }
    setStatus(INSPECTING);
    const inspection = await wallet.inspectRewardArtifact(artifact);
    selectedArtifact = artifact;
    hasSelection = true;
    lastInspection = inspection;
    showRewardDetails(inspection);
    setStatus(`Reward-Epoche ${inspection.epochId}: ${rewardStatusLabel(inspection.status)}, ${inspection.claim.amountQor} QOR für dieses Wallet.`);
  };

  const discoverRewards = async () => {
    resetRewardState();
    const chainId = wallet.chainId.toString();
    const identity = wallet.networkIdentity;
    const feedUrl = feedField?.value ?? "";
    if (feedUrl.trim() === "") fail(FEED_NOT_SET_UP);
    const fingerprint = fingerprintField?.value ?? "";
    const checkpoint = readRewardFeedCheckpoint(storage, feedUrl, fingerprint, identity);
    const client = new RewardFeedClient({
      feedUrl,
      expectedFingerprint: fingerprint,
      expectedChainId: chainId,
      minimumSequence: checkpoint?.sequence ?? "0",
      ...(options.fetchImplementation ? { fetchImplementation: options.fetchImplementation } : {}),
    });
    storage?.setItem(REWARD_FEED_URL_KEY, feedUrl);
    storage?.setItem(REWARD_FEED_FINGERPRINT_KEY, fingerprint);
    setStatus(DISCOVERING);
    const address = await wallet.getAddress();
    if (wallet.networkIdentity !== identity) fail(NETWORK_CHANGED_DURING_DISCOVERY);
    const found = await client.discoverArtifacts(address);
    if (wallet.networkIdentity !== identity) fail(NETWORK_CHANGED_DURING_DISCOVERY);
    const presented = found.info.publicKeyFingerprint;
    if (fingerprint === "") {
      if (fingerprintField) fingerprintField.value = presented;
      storage?.setItem(REWARD_FEED_FINGERPRINT_KEY, presented);
    }
    storage?.setItem(
      REWARD_FEED_CHECKPOINT_KEY,
      JSON.stringify({ feedUrl, fingerprint: presented, sequence: found.index.sequence, networkIdentity: identity }),
    );
    const passed: DiscoveredReward[] = [];
    let failed = 0;
    for (const { entry, artifact } of found.artifacts) {
      try {
        passed.push({ entry, artifact, inspected: await wallet.inspectRewardArtifact(artifact) });
      } catch {
        failed += 1;
      }
    }
    if (passed.length === 0) {
      if (failed > 0) fail(`${failed} gefundene Reward-Artefakte haben die Chain-Prüfung nicht bestanden`);
      setStatus(NOTHING_IN_FEED);
      return;
    }
    passed.sort((a, b) => {
      const rank = rewardStatusRank(a.inspected.status) - rewardStatusRank(b.inspected.status);
      if (rank !== 0) return rank;
      return a.inspected.epochId === b.inspected.epochId ? 0 : a.inspected.epochId > b.inspected.epochId ? -1 : 1;
    });
    discovered = passed;
    renderDiscoveredRewards(0);
    await selectDiscoveredReward(0);
    setStatus(
      failed === 0
        ? `${passed.length} signierte Reward-Epoche(n) für dieses Wallet geprüft.`
        : `${passed.length} signierte Reward-Epoche(n) für dieses Wallet geprüft; ${failed} ungültige/stale Einträge verworfen.`,
    );
  };

  // After a confirmed claim the hash stays on screen, also when the re-check that follows fails.
  const recheckAfterClaim = async (confirmedText: string) => {
    try {
      await inspectSelected();
    } catch (failure) {
      setStatus(`${confirmedText} – erneute Prüfung fehlgeschlagen: ${describeFailure(failure)}`, true);
      return;
    }
    await options.loadBalance();
    setStatus(confirmedText);
  };

  const claim = async () => {
    const inspection = await inspectSelected();
    if (inspection.status !== "claimable") {
      setStatus(`Reward ist derzeit nicht claimbar: ${rewardStatusLabel(inspection.status)}.`, true);
      return;
    }
    const question = `${inspection.claim.amountQor} QOR aus Epoche ${inspection.epochId} claimen? Die Wallet signiert eine Transaktion an ${inspection.distributor}.`;
    if (!options.confirm(question)) return;
    const result = await wallet.claimReward(selectedArtifact);
    if (result.confirmation === "unknown" || result.blockNumber === null) {
      // Sent, but not seen confirmed: the buttons stay off until the reward is checked again.
      lastInspection = null;
      setStatus(
        `Reward-Claim gesendet: ${result.hash}. Die Bestätigung ist noch unbekannt; prüfe den Reward erneut, bevor du noch einmal claimst.`,
      );
      return;
    }
    await recheckAfterClaim(`Reward bestätigt: ${result.hash} (Block ${result.blockNumber}, ${result.amountQor} QOR)`);
  };

  const relay = async () => {
    const inspection = await inspectSelected();
    if (inspection.status !== "claimable") {
      setStatus(`Reward ist derzeit nicht claimbar: ${rewardStatusLabel(inspection.status)}.`, true);
      return;
    }
    const relayerUrl = relayerField?.value ?? "";
    if (relayerUrl.trim() === "") fail(RELAYER_NOT_SET_UP);
    storage?.setItem(REWARD_RELAYER_URL_KEY, relayerUrl);
    const question = `${inspection.claim.amountQor} QOR aus Epoche ${inspection.epochId} gaslos claimen? Der Relayer erhält nur den öffentlichen Merkle-Proof und niemals einen Wallet-Schlüssel.`;
    if (!options.confirm(question)) return;
    setStatus(RELAYING);
    const client = new RewardRelayerClient({
      relayerUrl,
      expectedChainId: inspection.chainId.toString(),
      ...(options.fetchImplementation ? { fetchImplementation: options.fetchImplementation } : {}),
    });
    const artifact = selectedArtifact;
    const { claim: own } = inspection;
    const relayed = await client.relayClaim({
      distributor: inspection.distributor,
      epochId: inspection.epochId.toString(),
      index: own.index,
      account: own.account,
      amountWei: own.amountWei.toString(),
      proof: [...own.proof],
    });
    const verified = await wallet.verifyRelayedRewardClaim(artifact, relayed.receipt);
    await recheckAfterClaim(
      `Gasloser Reward bestätigt: ${verified.hash} (Block ${verified.blockNumber}, ${verified.amountQor} QOR; Gas zahlte ${verified.relayerAddress}).`,
    );
  };

  fileField?.addEventListener("change", () => resetRewardState());
  const inspectButton = el<HTMLButtonElement>("inspect-reward");
  inspectButton?.addEventListener("click", () => void withBusy(inspectButton, inspectRewardFile));
  const discoverButton = el<HTMLButtonElement>("discover-rewards");
  discoverButton?.addEventListener("click", () => void withBusy(discoverButton, discoverRewards));
  results?.addEventListener("change", () => {
    void withBusy(results as unknown as HTMLButtonElement, () => selectDiscoveredReward(Number(results.value)));
  });
  el<HTMLFormElement>("reward-form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!hasSelection) {
      setStatus(SELECT_FIRST, true);
      return;
    }
    void withBusy(claimButton, claim).finally(updateClaimButtons);
  });
  relayButton?.addEventListener("click", () => {
    if (!hasSelection) {
      setStatus(SELECT_FIRST, true);
      return;
    }
    void withBusy(relayButton, relay).finally(updateClaimButtons);
  });

  resetRewardState();
  return Object.freeze({ resetRewardState });
}
