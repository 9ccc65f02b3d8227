import { describe, expect, it } from "vitest";
import {
  formatCoins,
  formatPercent,
  formatUnixSeconds,
  formatWei,
  proposalStatusLabel,
  rewardSourceLabel,
  rewardStatusLabel,
  rewardStatusRank,
  voteOptionLabel,
} from "./format";

describe("formatWei", () => {
  it.each([
    [1_500_000_000_000_000_000n, "1.5"],
    [2_000_000_000_000_000_000n, "2"],
    [0n, "0"],
    [123n, "0.000000000000000123"],
    ["1000000000000000001", "1.000000000000000001"],
    [123_456_000_000_000_000_000_000n, "123456"],
  ])("%s aqor is %s", (value, text) => {
    expect(formatWei(value)).toBe(text);
  });
});

describe("formatUnixSeconds", () => {
  it.each([0, -5, "abc", null])("%s is not set yet", (value) => {
    expect(formatUnixSeconds(value)).toBe("noch nicht gesetzt");
  });
  it("uses the German date and time form", () => {
    expect(formatUnixSeconds(1_700_000_000)).toBe(new Date(1_700_000_000_000).toLocaleString("de-DE"));
    // Built from local time, so the expectation holds in every time zone.
    expect(formatUnixSeconds(new Date(2000, 0, 2, 3, 4, 5).getTime() / 1000)).toBe("2.1.2000, 03:04:05");
    expect(formatUnixSeconds(new Date(2001, 10, 12, 13, 14, 15).getTime() / 1000)).toBe("12.11.2001, 13:14:15");
  });
});

describe("formatPercent", () => {
  it.each([
    ["0.334", "33,4 %"],
    [0.5, "50 %"],
    ["0.123456", "12,346 %"],
    ["abc", "abc"],
    ["", ""],
    ["   ", "   "],
  ])("%j is %j", (value, text) => {
    expect(formatPercent(value)).toBe(text);
  });
});

describe("labels", () => {
  it("formats coin lists", () => {
    expect(formatCoins([])).toBe("0 QOR");
    expect(
      formatCoins([
        { denom: "aqor", amount: "1500000000000000000", qor: "1.5" },
        { denom: "uatom", amount: "7" },
      ]),
    ).toBe("1.5 QOR, 7 uatom");
  });
  it("names proposal states, vote options and reward states", () => {
    expect(proposalStatusLabel(2)).toBe("Abstimmung läuft");
    expect(proposalStatusLabel(7)).toBe("Unbekannt (7)");
    expect(voteOptionLabel("no_with_veto")).toBe("Nein mit Veto");
    expect(voteOptionLabel("constructor")).toBe("constructor");
    expect(rewardStatusLabel("claimable")).toBe("claimbar");
    expect(rewardStatusLabel("toString")).toBe("toString");
    expect(["swept", "claimed", "other", "claimable", "upcoming"].sort((a, b) => rewardStatusRank(a) - rewardStatusRank(b))).toEqual([
      "claimable",
      "upcoming",
      "claimed",
      "swept",
      "other",
    ]);
  });
  it("names reward sources", () => {
    expect(rewardSourceLabel(null)).toBe("generische Reward-Epoche");
    expect(rewardSourceLabel({ schema: "qor.game-reward-epoch-input/v1", gameId: "g1", policyId: "p2", eventCount: 3 })).toBe(
      "Game g1, Policy p2, 3 Events",
    );
    expect(rewardSourceLabel({ schema: "qor.contributor-campaign/v1", campaignId: "c9", receiptCount: 4 })).toBe(
      "Contributor-Kampagne c9, 4 Receipts",
    );
  });
});
