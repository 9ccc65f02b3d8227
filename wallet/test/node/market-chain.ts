// The game items and marketplace stand-ins deployed on the local node for a test file, with an
// admin who mints and holds METADATA_ROLE, and signed metadata documents made as a publisher would.
import { ContractFactory, JsonRpcProvider, Network, NonceManager, Wallet, parseEther, type Contract } from "ethers";
import { buildNftMetadataTypedData } from "../../src/features/marketplace/nft-metadata.ts";
import { CHAIN_ID, NODE_URL, fund, type LocalChain } from "./local-chain.ts";

export interface MarketChain {
  readonly provider: JsonRpcProvider;
  readonly admin: NonceManager;
  /** The admin's key: it deployed the items contract and holds METADATA_ROLE. */
  readonly publisher: Wallet;
  readonly items: Contract;
  readonly marketplace: Contract;
  readonly itemsAddress: string;
  readonly marketplaceAddress: string;
  /** Sends one admin transaction and waits for its block. */
  send(contract: Contract, name: string, ...args: unknown[]): Promise<void>;
  deployItems(uriTemplate: string): Promise<Contract>;
}

export async function deployMarket(chain: LocalChain, uriTemplate: string): Promise<MarketChain> {
  const provider = new JsonRpcProvider(NODE_URL, Network.from(CHAIN_ID), { staticNetwork: true, cacheTimeout: -1 });
  const adminKey = Wallet.createRandom();
  await fund(adminKey.address, parseEther("1000"));
  const admin = new NonceManager(new Wallet(adminKey.privateKey, provider));
  const deploy = async (name: string, ...args: unknown[]) => {
    const compiled = chain.compiled[name]!;
    const contract = await new ContractFactory(compiled.abi as never, compiled.bytecode, admin).deploy(...args);
    await contract.waitForDeployment();
    return contract as unknown as Contract;
  };
  const deployItems = (template: string) => deploy("GameItemsStandIn", template);
  const items = await deployItems(uriTemplate);
  const itemsAddress = await items.getAddress();
  const marketplace = await deploy("MarketplaceStandIn", itemsAddress);
  return {
    provider,
    admin,
    publisher: new Wallet(adminKey.privateKey),
    items,
    marketplace,
    itemsAddress,
    marketplaceAddress: await marketplace.getAddress(),
    send: async (contract, name, ...args) => {
      const response = await (contract.connect(admin) as Contract).getFunction(name)(...args);
      await response.wait(1);
    },
    deployItems,
  };
}

/** A metadata document signed with the publisher's key. */
export async function signedMetadata(publisher: Pick<Wallet, "signTypedData">, payload: Record<string, unknown>, validUntil = "0") {
  const typed = buildNftMetadataTypedData(payload, validUntil);
  const signature = await publisher.signTypedData(typed.domain, { ...typed.types }, typed.value);
  return { schema: "qor-nft-metadata/v1", payload, validUntil, signature };
}
