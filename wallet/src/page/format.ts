// German display forms of amounts, times, ratios and the chain's enumerations.

const AQOR_DECIMALS = 18;

/** Integer amount of aqor as QOR text; a zero fraction drops the point ("2", not "2.0"). */
export function formatWei(value: bigint | number | string): string {
  const digits = BigInt(value).toString();
  const negative = digits.startsWith("-");
  const padded = (negative ? digits.slice(1) : digits).padStart(AQOR_DECIMALS + 1, "0");
  const integer = padded.slice(0, -AQOR_DECIMALS);
  const fraction = padded.slice(-AQOR_DECIMALS).replace(/0+$/, "");
  return `${negative ? "-" : ""}${integer}${fraction ? `.${fraction}` : ""}`;
}

// The locale's standard form: day and month without a leading zero ("1.1.1970, 00:00:01").
const dateTime = new Intl.DateTimeFormat("de-DE", {
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
});

export function formatUnixSeconds(value: unknown): string {
  const seconds = Number(value);
  if (!(seconds > 0)) return "noch nicht gesetzt";
  return dateTime.format(new Date(seconds * 1000));
}

const percent = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 3 });

/** A ratio such as "0.334" as "33,4 %"; anything that is no number (blank text included) stays as it is. */
export function formatPercent<T>(value: T): string | T {
  if (typeof value === "string" && value.trim() === "") return value;
  const scaled = Number(value) * 100;
  return Number.isFinite(scaled) ? `${percent.format(scaled)} %` : value;
}

export interface CoinEntry {
  readonly denom: string;
  readonly amount: string;
  readonly qor?: string;
}

export function formatCoins(coins: readonly CoinEntry[]): string {
  if (coins.length === 0) return "0 QOR";
  return coins.map((coin) => (coin.denom === "aqor" ? `${coin.qor} QOR` : `${coin.amount} ${coin.denom}`)).join(", ");
}

const proposalStatuses: Readonly<Record<number, string>> = Object.freeze({
  0: "Unbekannt",
  1: "Deposit-Phase",
  2: "Abstimmung läuft",
  3: "Angenommen",
  4: "Abgelehnt",
  5: "Ausführung fehlgeschlagen",
});

export function proposalStatusLabel(status: number): string {
  return Object.hasOwn(proposalStatuses, status) ? proposalStatuses[status]! : `Unbekannt (${status})`;
}

function lookup(table: Readonly<Record<string, string>>, key: string): string {
  return Object.hasOwn(table, key) ? table[key]! : key;
}

const voteOptions = Object.freeze({ yes: "Ja", abstain: "Enthaltung", no: "Nein", no_with_veto: "Nein mit Veto" });

export function voteOptionLabel(option: string): string {
  return lookup(voteOptions, option);
}

const rewardStatuses = Object.freeze({
  upcoming: "Challenge-/Wartezeit läuft",
  claimable: "claimbar",
  claimed: "bereits geclaimt",
  expired: "Claim-Zeitfenster abgelaufen",
  swept: "Restbudget zurückgeführt",
});

export function rewardStatusLabel(status: string): string {
  return lookup(rewardStatuses, status);
}

const rewardRanks: Readonly<Record<string, number>> = Object.freeze({ claimable: 0, upcoming: 1, claimed: 2, expired: 3, swept: 4 });

/** Display order of discovered rewards: claimable first. */
export function rewardStatusRank(status: string): number {
  return Object.hasOwn(rewardRanks, status) ? rewardRanks[status]! : 5;
}

export interface RewardSource {
  readonly schema?: string;
  readonly gameId?: unknown;
  readonly policyId?: unknown;
  readonly eventCount?: unknown;
  readonly campaignId?: unknown;
  readonly receiptCount?: unknown;
}

export function rewardSourceLabel(source: RewardSource | null | undefined): string {
  if (!source) return "generische Reward-Epoche";
  if (source.schema === "qor.game-reward-epoch-input/v1") {
    return `Game ${source.gameId}, Policy ${source.policyId}, ${source.eventCount} Events`;
  }
  return `Contributor-Kampagne ${source.campaignId}, ${source.receiptCount} Receipts`;
}
