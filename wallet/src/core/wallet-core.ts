// The one object through which the page touches keys and the chain. Keys live only as an encrypted
// keystore in the given storage; every use of the node sits between anchor checks; a session
// version ties each asynchronous operation to the state it began in.
import {
  Contract,
  FetchRequest,
  HDNodeWallet,
  JsonRpcProvider,
  formatEther,
  getAddress as toChecksumAddress,
  isError,
  parseEther,
  type ProgressCallback,
  type TransactionReceipt,
  type TransactionResponse,
} from "ethers";
import {
  GOVERNANCE_PRECOMPILE_ADDRESS,
  STAKING_PRECOMPILE_ADDRESS,
  governanceAbi,
  stakingAbi,
} from "./chain-contracts.ts";
import { createDefaultKeystoreStorage } from "./default-keystore-storage.ts";
import type { KeystoreStorage } from "./keystore-storage.ts";
import { validateNetworkIdentity, verifyNetworkAnchor, type NetworkIdentity } from "./network-identity.ts";
import { SessionSigner } from "./session-signer.ts";
import {
  UINT64_MAX,
  formatCoinList,
  gasLimitWithMargin,
  parseCoinAmount,
  parseProposalId,
  parseValidatorAddress,
  parseVoteMetadata,
  parseVoteOption,
  requirePositiveAmount,
  type Coin,
} from "./transaction-inputs.ts";
import { WalletCoreError } from "./wallet-core-error.ts";
import {
  DERIVATION_PATH,
  decryptKeystore,
  requireStrongPassword,
  walletFromMnemonic,
  walletFromPrivateKey,
  type WalletKey,
} from "./wallet-keys.ts";

export { WalletCoreError } from "./wallet-core-error.ts";
export { SessionSigner } from "./session-signer.ts";

export const DEFAULT_RPC_URL = "http://127.0.0.1:8545";
export const RPC_REQUEST_TIMEOUT_MS = 10_000;
const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

export type ItemGrantMode = "web" | "unsupported-native";

export interface WalletCoreOptions {
  storage?: KeystoreStorage;
  rpcUrl?: string | null;
  networkIdentity?: unknown;
  now?: () => number;
  itemGrantTrust?: unknown;
  itemGrantMode?: ItemGrantMode;
}

/** Once broadcast, a transaction stands; `unknown` means its confirmation wait was cut short. */
export type Confirmation = "confirmed" | "unknown";

export interface SentTransaction {
  hash: string;
  blockNumber: number | null;
  confirmation: Confirmation;
}

export interface StakingTransaction extends SentTransaction {
  validator: string;
  aqor: bigint;
}

export interface VoteTransaction extends SentTransaction {
  proposalId: string;
  option: number;
}

export interface Delegation {
  validator: string;
  shares: bigint;
  aqor: bigint;
  qor: string;
}

export interface GovernanceParams {
  votingPeriodSeconds: number;
  maxDepositPeriodSeconds: number;
  expeditedVotingPeriodSeconds: number;
  quorum: string;
  threshold: string;
  vetoThreshold: string;
  expeditedThreshold: string;
  minDeposit: Coin[];
  expeditedMinDeposit: Coin[];
}

export interface GovernanceProposal {
  id: string;
  messages: string[];
  status: number;
  finalTallyResult: { yes: string; abstain: string; no: string; noWithVeto: string };
  submitTime: number;
  depositEndTime: number;
  totalDeposit: Coin[];
  votingStartTime: number;
  votingEndTime: number;
  metadata: string;
  title: string;
  summary: string;
  proposer: string;
}

export interface SessionBinding {
  expectedChainId: bigint;
  assertCurrent: () => void;
}

type SessionCheck = () => void;

interface CredentialOperation {
  done: Promise<void>;
}

const NANOSECONDS_PER_SECOND = 1_000_000_000n;

export class WalletCore {
  readonly #storage: KeystoreStorage;
  readonly #now: () => number;
  readonly #itemGrantMode: ItemGrantMode;
  readonly #itemGrantTrust: unknown;
  #rpcUrl: string | null = null;
  #provider: JsonRpcProvider | null = null;
  #identity: NetworkIdentity | null = null;
  #wallet: WalletKey | null = null;
  #sessionVersion = 0;
  #credentialOperation: CredentialOperation | null = null;
  #deletionInProgress = false;
  // Providers shut down after a failed check; a receipt wait on one of them ends as unknown.
  readonly #shutDowns = new WeakMap<JsonRpcProvider, Promise<null>>();
  readonly #shutDownSignals = new WeakMap<JsonRpcProvider, () => void>();

  constructor(options?: WalletCoreOptions | null) {
    const given = options ?? {};
    const storage = given.storage ?? createDefaultKeystoreStorage();
    const rpcUrl = given.rpcUrl === undefined ? DEFAULT_RPC_URL : given.rpcUrl;
    const identity = given.networkIdentity ?? null;
    const now = given.now === undefined ? Date.now : given.now;
    const mode = given.itemGrantMode === undefined ? "unsupported-native" : given.itemGrantMode;
    const trust = given.itemGrantTrust ?? null;

    if (typeof now !== "function") throw new WalletCoreError("INVALID_CLOCK", "A game-login clock is required");
    this.#now = now;
    if (mode !== "web" && mode !== "unsupported-native") {
      throw new WalletCoreError("INVALID_ITEM_GRANT_MODE", "Select an explicit supported grant mode");
    }
    this.#itemGrantMode = mode;
    this.#itemGrantTrust = this.checkItemGrantTrust(trust);
    this.#storage = storage;
    if (rpcUrl !== null) this.setRpcUrl(rpcUrl);
    if (identity !== null) this.setNetworkIdentity(identity);
  }

  // ---- state seen by the page

  /** Raised by every event that must cancel running work; see the session checks below. */
  protected get sessionVersion(): number {
    return this.#sessionVersion;
  }

  get isUnlocked(): boolean {
    return this.#wallet !== null;
  }

  get networkIdentity(): NetworkIdentity | null {
    return this.#identity;
  }

  get chainId(): bigint {
    if (this.#identity === null) throw identityRequired();
    return BigInt(this.#identity.evmChainId);
  }

  /** The clock of game logins and item grants. */
  protected get now(): () => number {
    return this.#now;
  }

  protected get itemGrantMode(): ItemGrantMode {
    return this.#itemGrantMode;
  }

  protected get itemGrantTrust(): unknown {
    return this.#itemGrantTrust;
  }

  // ---- game login and item grants: their state arrives with those features

  /** Checks the item-grant trust record; this build knows none, so only its absence passes. */
  protected checkItemGrantTrust(trust: unknown): null {
    if (trust !== null) {
      throw new WalletCoreError("ITEM_GRANT_TRUST_INVALID", "Item-grant trust records are not supported by this build");
    }
    return null;
  }

  /** Ends a pending game-login approval; none can be pending before game logins exist. */
  protected cancelGameLogin(): void {}

  /** Ends a pending item-grant review; none can be pending before item grants exist. */
  protected cancelGameItemGrant(): void {}

  // ---- keys and credentials

  async hasWallet(): Promise<boolean> {
    const stored = await this.#storage.load();
    return stored !== null && stored !== undefined && stored !== "";
  }

  async create(password: string, progress?: ProgressCallback): Promise<{ address: string; mnemonic: string }> {
    requireStrongPassword(password);
    return this.runCredentialOperation(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = HDNodeWallet.createRandom("", DERIVATION_PATH);
      const phrase = wallet.mnemonic?.phrase;
      if (!phrase) throw new WalletCoreError("MNEMONIC_UNAVAILABLE", "Could not create recovery phrase");
      await this.encryptAndStore(wallet, password, progress, check);
      return { wallet, result: { address: wallet.address, mnemonic: phrase } };
    });
  }

  async importMnemonic(phrase: string, password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    requireStrongPassword(password);
    return this.runCredentialOperation(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = walletFromMnemonic(phrase);
      await this.encryptAndStore(wallet, password, progress, check);
      return { wallet, result: { address: wallet.address } };
    });
  }

  async importPrivateKey(key: string, password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    requireStrongPassword(password);
    return this.runCredentialOperation(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = walletFromPrivateKey(key);
      await this.encryptAndStore(wallet, password, progress, check);
      return { wallet, result: { address: wallet.address } };
    });
  }

  async importEncryptedKeystore(json: string, password: string): Promise<{ address: string }> {
    return this.runCredentialOperation(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = await decryptKeystore(json, password);
      check();
      // The user's own text is kept, not a re-encryption of it.
      await this.#storage.save(json);
      return { wallet, result: { address: wallet.address } };
    });
  }

  async unlock(password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    return this.runCredentialOperation(async () => {
      const stored = await this.loadStoredKeystore();
      const wallet = await decryptKeystore(stored, password, progress);
      return { wallet, result: { address: wallet.address } };
    });
  }

  lock(): void {
    this.#sessionVersion += 1;
    this.#wallet = null;
    this.cancelGameLogin();
    this.cancelGameItemGrant();
  }

  prepareForUpdate(): void {
    if (this.#credentialOperation !== null || this.#deletionInProgress) {
      throw new WalletCoreError(
        "WALLET_BUSY",
        "Wait for the wallet credential operation to finish before installing an update",
      );
    }
    this.lock();
  }

  async deleteWallet(): Promise<void> {
    if (this.#deletionInProgress) throw new WalletCoreError("WALLET_BUSY", "Wallet deletion is already in progress");
    this.#deletionInProgress = true;
    try {
      this.lock();
      // A running operation fails at its next check; its save must not land after the clear.
      while (this.#credentialOperation !== null) await this.#credentialOperation.done;
      await this.#storage.clear();
    } finally {
      this.#deletionInProgress = false;
    }
  }

  async getAddress(): Promise<string> {
    if (this.#wallet !== null) return this.#wallet.address;
    const data: unknown = JSON.parse(await this.loadStoredKeystore());
    const address = data !== null && typeof data === "object" ? (data as { address?: unknown }).address : undefined;
    if (typeof address !== "string") throw new WalletCoreError("INVALID_KEYSTORE", "Keystore has no address");
    return toChecksumAddress(`0x${address.startsWith("0x") ? address.slice(2) : address}`);
  }

  async exportEncryptedKeystore(): Promise<string> {
    return this.loadStoredKeystore();
  }

  // ---- network configuration

  setNetworkIdentity(identity: unknown): void {
    const validated = validateNetworkIdentity(identity);
    const chainId = BigInt(validated.evmChainId);
    if (chainId < 1n || chainId > UINT64_MAX) {
      throw new WalletCoreError("NETWORK_CHAIN_ID_UNSUPPORTED", "Approved EVM chain ID must fit a positive uint64");
    }
    this.cancelGameItemGrant();
    this.#sessionVersion += 1;
    this.#identity = validated;
    this.#provider = null;
  }

  clearNetworkIdentity(): void {
    this.cancelGameItemGrant();
    this.#sessionVersion += 1;
    this.#identity = null;
    this.#provider = null;
  }

  setRpcUrl(url: string): void {
    const parsed = new URL(url);
    const loopback = LOOPBACK_HOSTS.has(parsed.hostname);
    if (!(parsed.protocol === "https:" || (parsed.protocol === "http:" && loopback))) {
      throw new WalletCoreError("INSECURE_RPC", "Remote RPC endpoints must use HTTPS");
    }
    // An empty fragment ("#") leaves `hash` empty but is a fragment all the same.
    if (parsed.username !== "" || parsed.password !== "" || parsed.href.includes("#")) {
      throw new WalletCoreError("INVALID_RPC_URL", "RPC URLs must not contain credentials or fragments");
    }
    this.cancelGameItemGrant();
    this.#sessionVersion += 1;
    this.#rpcUrl = parsed.href;
    this.#provider = null;
  }

  // ---- operations the other wallet features build on

  protected async runCredentialOperation<T>(
    work: (check: SessionCheck) => Promise<{ wallet: WalletKey; result: T }>,
  ): Promise<T> {
    if (this.#credentialOperation !== null || this.#deletionInProgress) {
      throw new WalletCoreError("WALLET_BUSY", "Another wallet credential operation is in progress");
    }
    this.cancelGameItemGrant();
    const version = ++this.#sessionVersion;
    let settle!: () => void;
    const operation: CredentialOperation = { done: new Promise<void>((resolve) => (settle = resolve)) };
    this.#credentialOperation = operation;
    const check: SessionCheck = () => {
      if (this.#sessionVersion !== version || this.#deletionInProgress) {
        throw new WalletCoreError("WALLET_SESSION_CHANGED", "Wallet session changed; retry the operation");
      }
    };
    try {
      const { wallet, result } = await work(check);
      check();
      this.#wallet = wallet;
      this.#sessionVersion += 1;
      return result;
    } finally {
      if (this.#credentialOperation === operation) this.#credentialOperation = null;
      settle();
    }
  }

  protected async encryptAndStore(
    wallet: WalletKey,
    password: string,
    progress: ProgressCallback | undefined,
    check: SessionCheck,
  ): Promise<void> {
    const json = await wallet.encrypt(password, progress);
    check();
    await this.#storage.save(json);
  }

  protected async loadStoredKeystore(): Promise<string> {
    const stored = await this.#storage.load();
    if (stored === null || stored === undefined || stored === "") {
      throw new WalletCoreError("NO_WALLET", "No wallet has been created or imported");
    }
    return stored;
  }

  protected sessionBinding(): SessionBinding {
    const expectedChainId = this.chainId;
    const version = this.#sessionVersion;
    return {
      expectedChainId,
      assertCurrent: () => {
        if (this.#sessionVersion !== version) {
          throw new WalletCoreError("WALLET_SESSION_CHANGED", "Wallet or approved network changed; retry the operation");
        }
      },
    };
  }

  protected async verifiedProvider(): Promise<JsonRpcProvider> {
    if (this.#identity === null) throw identityRequired();
    if (this.#rpcUrl === null) {
      throw new WalletCoreError("RPC_NOT_CONFIGURED", "Die Netzwerkverbindung ist noch nicht eingerichtet.");
    }
    if (this.#provider === null) this.#provider = buildProvider(this.#rpcUrl);
    const provider = this.#provider;
    try {
      await this.recheckProvider(provider);
    } catch (error) {
      if (this.#provider === provider) {
        this.#provider = null;
        this.#shutDown(provider);
      }
      throw error;
    }
    if (this.#provider !== provider) {
      throw new WalletCoreError("RPC_CHANGED", "RPC changed while checking the network; retry the operation");
    }
    return provider;
  }

  protected async recheckProvider(provider: JsonRpcProvider): Promise<void> {
    const identity = this.#identity;
    if (identity === null) throw identityRequired();
    await verifyNetworkAnchor({ identity, send: (method: string, params: unknown[]) => provider.send(method, params) });
    if (this.#identity !== identity || this.#provider !== provider) {
      throw new WalletCoreError("RPC_CHANGED", "RPC or approved network changed while checking; retry the operation");
    }
  }

  protected async verifiedRead<T>(read: () => Promise<T>): Promise<T> {
    const version = this.#sessionVersion;
    const provider = await this.verifiedProvider();
    const result = await read();
    await this.recheckProvider(provider);
    if (this.#sessionVersion !== version) {
      throw new WalletCoreError("WALLET_SESSION_CHANGED", "Wallet or network changed during the read; retry");
    }
    return result;
  }

  protected async createSessionSigner(): Promise<SessionSigner> {
    if (this.#wallet === null) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before signing");
    if (this.#credentialOperation !== null || this.#deletionInProgress) {
      throw new WalletCoreError("WALLET_BUSY", "Wait for the wallet credential operation to finish");
    }
    const expectedChainId = this.chainId;
    const version = this.#sessionVersion;
    const address = this.#wallet.address;
    const assertSigningSession = (): WalletKey => {
      const wallet = this.#wallet;
      if (this.#sessionVersion !== version || wallet === null || this.#deletionInProgress) {
        throw new WalletCoreError(
          "WALLET_SESSION_CHANGED",
          "Wallet was locked or changed; transaction cancelled before broadcast",
        );
      }
      return wallet;
    };
    let provider: JsonRpcProvider;
    try {
      provider = await this.verifiedProvider();
    } catch (error) {
      assertSigningSession();
      throw error;
    }
    assertSigningSession();
    const reverifyNetwork = async (): Promise<void> => {
      assertSigningSession();
      try {
        await this.recheckProvider(provider);
      } catch (error) {
        assertSigningSession();
        throw error;
      }
      assertSigningSession();
    };
    return new SessionSigner({ provider, address, assertSigningSession, reverifyNetwork, expectedChainId });
  }

  // ---- balances, transfers, staking and governance

  async getBalance(): Promise<{ aqor: bigint; qor: string }> {
    return this.verifiedRead(async () => {
      const provider = await this.verifiedProvider();
      const aqor = await provider.getBalance(await this.getAddress(), "latest");
      return { aqor, qor: formatEther(aqor) };
    });
  }

  async getDelegation(validator: string): Promise<Delegation> {
    const validatorAddress = parseValidatorAddress(validator);
    return this.verifiedRead(async () => {
      const staking = new Contract(STAKING_PRECOMPILE_ADDRESS, stakingAbi, await this.verifiedProvider());
      const [shares, balance] = (await staking.getFunction("delegation")(
        await this.getAddress(),
        validatorAddress,
      )) as [bigint, { denom: string; amount: bigint }];
      if (balance.denom !== "aqor") {
        throw new WalletCoreError("INVALID_STAKING_DENOM", `Staking precompile returned ${balance.denom}`);
      }
      return { validator: validatorAddress, shares, aqor: balance.amount, qor: formatEther(balance.amount) };
    });
  }

  async getGovernanceParams(): Promise<GovernanceParams> {
    return this.verifiedRead(async () => {
      const governance = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, governanceAbi, await this.verifiedProvider());
      const params = await governance.getFunction("getParams")();
      const seconds = (nanoseconds: bigint) => Number(nanoseconds / NANOSECONDS_PER_SECOND);
      return {
        votingPeriodSeconds: seconds(params.votingPeriod),
        maxDepositPeriodSeconds: seconds(params.maxDepositPeriod),
        expeditedVotingPeriodSeconds: seconds(params.expeditedVotingPeriod),
        quorum: params.quorum,
        threshold: params.threshold,
        vetoThreshold: params.vetoThreshold,
        expeditedThreshold: params.expeditedThreshold,
        minDeposit: formatCoinList(params.minDeposit),
        expeditedMinDeposit: formatCoinList(params.expeditedMinDeposit),
      };
    });
  }

  async getGovernanceProposal(proposalId: string): Promise<GovernanceProposal> {
    const id = parseProposalId(proposalId);
    return this.verifiedRead(async () => {
      const governance = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, governanceAbi, await this.verifiedProvider());
      const proposal = await governance.getFunction("getProposal")(id);
      const tally = proposal.finalTallyResult;
      return {
        id: proposal.id.toString(),
        messages: Array.from(proposal.messages as string[]),
        status: Number(proposal.status),
        finalTallyResult: { yes: tally.yes, abstain: tally.abstain, no: tally.no, noWithVeto: tally.noWithVeto },
        submitTime: Number(proposal.submitTime),
        depositEndTime: Number(proposal.depositEndTime),
        totalDeposit: formatCoinList(proposal.totalDeposit),
        votingStartTime: Number(proposal.votingStartTime),
        votingEndTime: Number(proposal.votingEndTime),
        metadata: proposal.metadata,
        title: proposal.title,
        summary: proposal.summary,
        proposer: proposal.proposer,
      };
    });
  }

  async sendQOR(recipient: string, amount: string): Promise<SentTransaction> {
    if (!this.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before sending");
    const to = toChecksumAddress(recipient);
    const value = parseEther(amount);
    requirePositiveAmount(value);
    const signer = await this.createSessionSigner();
    return this.#broadcast(signer, () => signer.sendTransaction({ to, value }));
  }

  async delegateQOR(validator: string, amount: string): Promise<StakingTransaction> {
    return this.sendStakingTransaction("delegate", validator, amount);
  }

  async undelegateQOR(validator: string, amount: string): Promise<StakingTransaction> {
    return this.sendStakingTransaction("undelegate", validator, amount);
  }

  async voteOnProposal(proposalId: string, option: string, metadata: string = ""): Promise<VoteTransaction> {
    if (!this.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before voting");
    const id = parseProposalId(proposalId);
    const optionNumber = parseVoteOption(option);
    const text = parseVoteMetadata(metadata);
    const signer = await this.createSessionSigner();
    const voter = await signer.getAddress();
    const vote = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, governanceAbi, signer).getFunction("vote");
    const gasLimit = gasLimitWithMargin(await vote.estimateGas(voter, id, optionNumber, text));
    if (gasLimit === null) {
      throw new WalletCoreError("GOVERNANCE_GAS_TOO_HIGH", "Governance gas estimate exceeds the safety limit");
    }
    const sent = await this.#broadcast(signer, () => vote(voter, id, optionNumber, text, { gasLimit }));
    return { ...sent, proposalId: id.toString(), option: optionNumber };
  }

  protected async sendStakingTransaction(
    kind: "delegate" | "undelegate",
    validator: string,
    amount: string,
  ): Promise<StakingTransaction> {
    if (!this.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before staking");
    const validatorAddress = parseValidatorAddress(validator);
    const aqor = parseCoinAmount(amount);
    const signer = await this.createSessionSigner();
    const delegator = await signer.getAddress();
    const call = new Contract(STAKING_PRECOMPILE_ADDRESS, stakingAbi, signer).getFunction(kind);
    const gasLimit = gasLimitWithMargin(await call.estimateGas(delegator, validatorAddress, aqor));
    if (gasLimit === null) {
      throw new WalletCoreError("STAKING_GAS_TOO_HIGH", "Staking gas estimate exceeds the safety limit");
    }
    const sent = await this.#broadcast(signer, () => call(delegator, validatorAddress, aqor, { gasLimit }));
    return { ...sent, validator: validatorAddress, aqor };
  }

  // ---- internals

  async #refuseExistingWallet(): Promise<void> {
    if (await this.hasWallet()) throw new WalletCoreError("WALLET_EXISTS", "A wallet already exists");
  }

  // A broadcast transaction is never reported as failed unless the node or the chain refused it:
  // when the broadcast's answer is lost (time-out, transport failure, provider shut down while the
  // request was out) or the receipt wait is cut short, the outcome is "unknown", with the hash.
  async #broadcast(signer: SessionSigner, send: () => Promise<TransactionResponse>): Promise<SentTransaction> {
    let response: TransactionResponse;
    try {
      response = await send();
    } catch (error) {
      const hash = signer.broadcastHash;
      if (hash !== null && broadcastAnswerLost(error, signer.provider)) {
        return { hash, blockNumber: null, confirmation: "unknown" };
      }
      throw error;
    }
    return this.#awaitConfirmation(response, signer.provider);
  }

  async #awaitConfirmation(response: TransactionResponse, provider: JsonRpcProvider): Promise<SentTransaction> {
    const wait = response.wait(1);
    wait.catch(() => undefined);
    let receipt: TransactionReceipt | null;
    try {
      receipt = await Promise.race([wait, this.#shutDownOf(provider)]);
    } catch (error) {
      if (isError(error, "CALL_EXCEPTION") || isError(error, "TRANSACTION_REPLACED")) throw error;
      receipt = null;
    }
    if (receipt === null) return { hash: response.hash, blockNumber: null, confirmation: "unknown" };
    return { hash: response.hash, blockNumber: receipt.blockNumber, confirmation: "confirmed" };
  }

  #shutDownOf(provider: JsonRpcProvider): Promise<null> {
    let signal = this.#shutDowns.get(provider);
    if (signal === undefined) {
      signal = new Promise<null>((resolve) => this.#shutDownSignals.set(provider, () => resolve(null)));
      this.#shutDowns.set(provider, signal);
    }
    return signal;
  }

  #shutDown(provider: JsonRpcProvider): void {
    void this.#shutDownOf(provider);
    this.#shutDownSignals.get(provider)?.();
    provider.destroy();
  }
}

// Failures that say nothing about whether the node took the transaction; a refusal by the node
// itself (funds, nonce, fee, a revert) comes back as its own error and stays a failure.
function broadcastAnswerLost(error: unknown, provider: JsonRpcProvider): boolean {
  return (
    isError(error, "TIMEOUT") ||
    isError(error, "SERVER_ERROR") ||
    isError(error, "NETWORK_ERROR") ||
    isError(error, "BAD_DATA") ||
    (isError(error, "UNSUPPORTED_OPERATION") && provider.destroyed)
  );
}

function identityRequired(): WalletCoreError {
  return new WalletCoreError("NETWORK_IDENTITY_REQUIRED", "Choose an approved network identity before connecting");
}

// No fixed network (the node names its chain), no result cache and one request per batch, so
// every anchor check reaches the node itself.
function buildProvider(url: string): JsonRpcProvider {
  const request = new FetchRequest(url);
  request.timeout = RPC_REQUEST_TIMEOUT_MS;
  return new JsonRpcProvider(request, undefined, { cacheTimeout: -1, batchMaxCount: 1 });
}
