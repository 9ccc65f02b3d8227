import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  contributorNonceDigest,
  createContributorWorker,
  leadingZeroBits,
  runContributorJob,
  type WorkerMessage,
} from "./job-run";
import { leadingZeroBits as referenceZeroBits, makeJob, nonceDigest, solve } from "../../../test/support/contributor-issuer";

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";

/** A clock that moves a little on every reading and by the full amount on every sleep. */
function fakeClock(step = 5) {
  let t = 1_000;
  const sleeps: number[] = [];
  return {
    sleeps,
    now: () => (t += step),
    sleep: async (ms: number) => {
      sleeps.push(ms);
      t += ms;
    },
    completedAt: () => "2026-06-01T12:00:00.000Z",
  };
}

/** A job of `count` nonces none of which reaches `bits`, checked with node's SHA-256. */
function missingJob(bits: number, count: number, extra: Partial<Parameters<typeof makeJob>[0]> = {}) {
  for (;;) {
    const job = makeJob({ payoutAddress: PAYOUT, difficultyBits: bits, nonceCount: count, ...extra });
    let misses = true;
    for (let index = 0; index < count && misses; index += 1) {
      misses = referenceZeroBits(nonceDigest(job.seed, job.nonceStart + index)) < bits;
    }
    if (misses) return job;
  }
}

// Enough nonces to outlast the runs below at the fake clock's pace.
const LONG = 200_000;

describe("leadingZeroBits", () => {
  it.each([
    [[0x00, 0x1f], 11],
    [[0x00, 0x0f], 12],
    [[0x80, 0x00], 0],
    [[0x01], 7],
    [new Array(32).fill(0), 256],
  ])("counts %j as %d", (bytes, bits) => {
    expect(leadingZeroBits(Uint8Array.from(bytes))).toBe(bits);
  });
});

describe("contributorNonceDigest", () => {
  const seed = Buffer.from(createHash("sha256").update("seed").digest()).toString("base64url");
  it.each([0, 1, 255, 2 ** 32 - 1, 2 ** 32, 2 ** 40 + 3, Number.MAX_SAFE_INTEGER])("hashes the seed and the big-endian nonce %d", async (nonce) => {
    expect(Buffer.from(await contributorNonceDigest(seed, nonce))).toEqual(nonceDigest(seed, nonce));
  });

  it("writes nonce 1 as seven zero bytes and one 0x01", async () => {
    const input = Buffer.concat([Buffer.from(seed, "base64url"), Buffer.from([0, 0, 0, 0, 0, 0, 0, 1])]);
    expect(Buffer.from(await contributorNonceDigest(seed, 1))).toEqual(createHash("sha256").update(input).digest());
  });

  it.each([
    ["a 31-byte seed", Buffer.alloc(31).toString("base64url"), 0, "INVALID_HASH_INPUT"],
    ["a negative nonce", seed, -1, "INVALID_HASH_INPUT"],
    ["an unsafe nonce", seed, 2 ** 53, "INVALID_HASH_INPUT"],
    ["a padded seed", `${seed}=`, 0, "INVALID_JOB_SEED"],
  ])("refuses %s", async (_name, text, nonce, code) => {
    await expect(contributorNonceDigest(text, nonce)).rejects.toMatchObject({ code });
  });
});

describe("runContributorJob", () => {
  it("finds the first solving nonce, with the digest node's SHA-256 gives", async () => {
    for (const [difficultyBits, nonceStart] of [[4, 0], [12, 2 ** 32 - 100], [10, Number.MAX_SAFE_INTEGER - 9_999_999]] as const) {
      const job = makeJob({ payoutAddress: PAYOUT, difficultyBits, nonceStart, nonceCount: 10_000_000 });
      const expected = solve(job, "2026-06-01T12:00:00.000Z");
      const run = await runContributorJob(job, { ...fakeClock(0.05), cpuPercent: 50 });
      expect(run.status).toBe("solved");
      expect(run.result).toEqual(expected);
      expect(run.attempts).toBe(expected.nonce - nonceStart + 1);
    }
  });

  it("ends a single missing nonce as exhausted after one attempt", async () => {
    const job = missingJob(24, 1);
    expect(await runContributorJob(job, fakeClock())).toMatchObject({ status: "exhausted", attempts: 1 });
  });

  it.each([
    [20, 80],
    [50, 50],
    [5, 95],
  ])("at %d %% hashes in slices followed by sleeps of %d ms", async (cpuPercent, sleepMs) => {
    const clock = fakeClock();
    const progress: unknown[] = [];
    const job = missingJob(24, LONG, { maxDurationMs: 1_000 });
    const run = await runContributorJob(job, { ...clock, cpuPercent, onProgress: (record) => progress.push(record) });
    expect(run.status).toBe("time-limit");
    expect(new Set(clock.sleeps)).toEqual(new Set([sleepMs]));
    expect(clock.sleeps.length).toBeGreaterThanOrEqual(9);
    expect(run.elapsedMs).toBeGreaterThanOrEqual(1_000);
    expect(run.elapsedMs).toBeLessThan(1_000 + 100 + 5);
    // A budget of one second leaves room for one progress record at most.
    expect(progress.length).toBeLessThanOrEqual(1);
  });

  it("keeps its share when the engine's timer sleeps longer than asked, without bursts after a stall", async () => {
    // Pauses that run 30 ms late, as a coalescing timer lets them, and once a stall of five seconds.
    const late = (lateMs: number, stallAt = Number.POSITIVE_INFINITY) => {
      const clock = fakeClock(2);
      const slices: number[] = [];
      let sliceStart = 0;
      return {
        ...clock,
        slices,
        now: () => {
          const t = clock.now();
          if (sliceStart === 0) sliceStart = t;
          return t;
        },
        sleep: async (ms: number) => {
          const t = clock.now();
          slices.push(t - sliceStart);
          await clock.sleep(ms + lateMs + (clock.sleeps.length === stallAt ? 5_000 : 0));
          sliceStart = 0;
        },
      };
    };
    const job = missingJob(24, LONG, { maxDurationMs: 1_500 });
    const rate = (run: { attempts: number; elapsedMs: number }) => run.attempts / run.elapsedMs;
    const exact = late(0);
    const onTime = await runContributorJob(job, { ...exact, cpuPercent: 20 });
    const lateClock = late(30);
    const behind = await runContributorJob(job, { ...lateClock, cpuPercent: 20 });
    expect(new Set(lateClock.sleeps.map((ms) => ms - 30))).toEqual(new Set([80]));
    expect(rate(behind) / rate(onTime)).toBeGreaterThan(0.92);
    expect(rate(behind) / rate(onTime)).toBeLessThan(1.05);

    const stalled = late(0, 3);
    await runContributorJob(missingJob(24, LONG, { maxDurationMs: 8_000 }), { ...stalled, cpuPercent: 20 });
    expect(Math.max(...stalled.slices)).toBeLessThan(2 * 20 + 10);
  });

  it("reports progress at most once a second with the rate so far", async () => {
    const clock = fakeClock(10);
    const progress: { elapsedMs: number; attempts: number; hashesPerSecond: number }[] = [];
    const job = missingJob(24, LONG, { maxDurationMs: 5_000 });
    await runContributorJob(job, { ...clock, cpuPercent: 20, onProgress: (record) => progress.push(record) });
    expect(progress.length).toBeGreaterThanOrEqual(3);
    expect(progress.length).toBeLessThanOrEqual(5);
    for (let index = 1; index < progress.length; index += 1) {
      expect(progress[index]!.elapsedMs - progress[index - 1]!.elapsedMs).toBeGreaterThanOrEqual(1_000);
    }
    const last = progress.at(-1)!;
    expect(Math.abs(last.hashesPerSecond - (last.attempts * 1000) / last.elapsedMs)).toBeLessThan(last.hashesPerSecond / 1000);
  });

  it("cuts a longer run length to the job's and refuses one below 1 ms", async () => {
    const job = missingJob(24, LONG, { maxDurationMs: 1_000 });
    const run = await runContributorJob(job, { ...fakeClock(), maxDurationMs: 60_000 });
    expect(run.elapsedMs).toBeLessThan(1_200);
    for (const maxDurationMs of [0, -5, Number.NaN, "1000" as unknown as number]) {
      await expect(runContributorJob(job, { ...fakeClock(), maxDurationMs })).rejects.toThrow("maxDurationMs exceeds the signed job limit");
    }
  });

  it("ends as aborted once its signal is aborted", async () => {
    const abort = new AbortController();
    const clock = fakeClock();
    const job = missingJob(24, LONG);
    const run = await runContributorJob(job, {
      ...clock,
      signal: abort.signal,
      sleep: async (ms) => {
        await clock.sleep(ms);
        abort.abort();
      },
    });
    expect(run.status).toBe("aborted");
  });
});

describe("the worker's messages", () => {
  /** Runs the handler until its "stopped", collecting what it posts. */
  function worker(clock = fakeClock()) {
    const posted: WorkerMessage[] = [];
    let ended: () => void = () => undefined;
    const handle = createContributorWorker((message) => {
      posted.push(message);
      if (message.type === "stopped") ended();
    }, clock);
    const next = () => new Promise<void>((resolve) => (ended = resolve));
    return { posted, handle, next, types: () => posted.map((message) => message.type) };
  }

  it("posts started, completed and stopped for a solved job, with one count of attempts", async () => {
    const job = makeJob({ payoutAddress: PAYOUT, difficultyBits: 8, nonceCount: 100_000 });
    const w = worker();
    const done = w.next();
    w.handle({ type: "start", job, cpuPercent: 20, maxDurationMs: 60_000 });
    await done;
    expect(w.types()).toEqual(["started", "completed", "stopped"]);
    expect(w.posted[0]).toEqual({ type: "started", jobId: job.jobId, cpuPercent: 20, maxDurationMs: 60_000 });
    const completed = w.posted[1]!, stopped = w.posted[2]!;
    expect(completed.result).toEqual(solve(job, "2026-06-01T12:00:00.000Z"));
    expect(stopped).toEqual({ type: "stopped", jobId: job.jobId, reason: "solved", attempts: completed.attempts, elapsedMs: completed.elapsedMs });
  });

  it("ends a single missing nonce with started, then stopped exhausted", async () => {
    const job = missingJob(24, 1);
    const w = worker();
    const done = w.next();
    w.handle({ type: "start", job, cpuPercent: 20, maxDurationMs: 60_000 });
    await done;
    expect(w.types()).toEqual(["started", "stopped"]);
    expect(w.posted[1]).toMatchObject({ reason: "exhausted", attempts: 1 });
  });

  it.each([
    ["a CPU share of 60", { cpuPercent: 60 }, { message: "cpuPercent must be between 5 and 50" }],
    ["a job without a seed", { job: "no-seed" }, { message: "INVALID_JOB_FIELDS", code: "INVALID_JOB_FIELDS" }],
    ["a job that is not a record", { job: [] }, { message: "job must be an object", code: "INVALID_JOB" }],
  ])("reports %s as started, worker-error and stopped error", async (_name, change, failure) => {
    const good = makeJob({ payoutAddress: PAYOUT });
    const { seed: _seed, ...noSeed } = good;
    const job = (change as { job?: unknown }).job === "no-seed" ? noSeed : ((change as { job?: unknown }).job ?? good);
    const w = worker();
    const done = w.next();
    w.handle({ type: "start", cpuPercent: 20, maxDurationMs: 60_000, ...change, job });
    await done;
    expect(w.types()).toEqual(["started", "worker-error", "stopped"]);
    expect(w.posted[1]).toEqual({ type: "worker-error", ...failure });
    expect(w.posted[2]).toMatchObject({ reason: "error", attempts: 0, elapsedMs: 0 });
  });

  it("reports a start without a job as worker-error and stopped error alone, and stays usable", async () => {
    const w = worker();
    let done = w.next();
    w.handle({ type: "start", job: null, cpuPercent: 20 });
    await done;
    expect(w.types()).toEqual(["worker-error", "stopped"]);
    expect(w.posted[1]).toEqual({ type: "stopped", reason: "error", attempts: 0, elapsedMs: 0 });
    done = w.next();
    w.handle({ type: "start", job: missingJob(24, 1), cpuPercent: 20 });
    await done;
    expect(w.types().slice(2)).toEqual(["started", "stopped"]);
  });

  it.each([
    ["page-hidden", "page-hidden"],
    [undefined, "user"],
  ])("stops a run on a stop with reason %j as %j, ignoring a second start", async (reason, expected) => {
    const clock = fakeClock();
    let slices = 0;
    const w = worker({
      ...clock,
      sleep: async (ms) => {
        slices += 1;
        await clock.sleep(ms);
        await new Promise((resolve) => setTimeout(resolve, 0));
      },
    });
    const job = missingJob(24, LONG);
    const done = w.next();
    w.handle({ type: "start", job, cpuPercent: 20, maxDurationMs: 60_000 });
    while (slices < 2 && !w.types().includes("stopped")) await new Promise((resolve) => setTimeout(resolve, 0));
    w.handle({ type: "start", job, cpuPercent: 20, maxDurationMs: 60_000 });
    w.handle(reason === undefined ? { type: "stop" } : { type: "stop", reason });
    await done;
    expect(w.types()).toEqual(["started", "stopped"]);
    expect(w.posted[1]).toMatchObject({ jobId: job.jobId, reason: expected });
  });
});
