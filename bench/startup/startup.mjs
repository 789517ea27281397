// Start-up benchmark: wall time from process start to the page's first script,
// and peak memory of the whole process tree (UI, web and network processes),
// for the program and for a bare GTK 3 + WebKitGTK 4.1 window, run alternately.
//
//   node bench/startup/startup.mjs <morvex-bot> <bare-window> [runs]
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import {
  clearInterval,
  clearTimeout,
  setInterval,
  setTimeout,
} from "node:timers";

const [program, bare, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 9);
const SETTLE_MS = 1500; // memory keeps being sampled this long after the first script

function treeOf(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(
        Number(entry),
        Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]),
      );
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(
      readFileSync(`/proc/${pid}/status`, "utf8"),
    );
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function once(binary, profile) {
  return new Promise((resolve, reject) => {
    const env = {
      ...process.env,
      MORVEX_STARTUP_PROBE: "1",
      XDG_DATA_HOME: path.join(profile, "data"),
      XDG_CONFIG_HOME: path.join(profile, "config"),
      XDG_CACHE_HOME: path.join(profile, "cache"),
    };
    const started = performance.now();
    const child = spawn(binary, [], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let firstScript = null;
    let peak = 0;
    const sampler = setInterval(() => {
      const total = treeOf(child.pid).reduce(
        (sum, pid) => sum + rssKiB(pid),
        0,
      );
      peak = Math.max(peak, total);
      if (
        firstScript !== null &&
        performance.now() - started > firstScript + SETTLE_MS
      )
        finish();
    }, 50);
    const timeout = setTimeout(
      () => finish(new Error(`${binary}: no first script in 30 s`)),
      30_000,
    );
    let done = false;
    function finish(error) {
      if (done) return;
      done = true;
      clearInterval(sampler);
      clearTimeout(timeout);
      const pids = treeOf(child.pid);
      for (const pid of pids.reverse()) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }
      child.on("exit", () =>
        error
          ? reject(error)
          : resolve({ ms: firstScript, peakMiB: peak / 1024 }),
      );
      if (child.exitCode !== null || child.signalCode !== null)
        child.emit("exit");
    }
    child.stdout.on("data", (d) => {
      if (
        firstScript === null &&
        String(d).includes("startup-probe first-script")
      ) {
        firstScript = performance.now() - started;
      }
    });
    child.on("error", (e) => finish(e));
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const profiles = {
  program: mkdtempSync(path.join(tmpdir(), "bench-startup-")),
  bare: mkdtempSync(path.join(tmpdir(), "bench-startup-")),
};
const results = { program: [], bare: [] };
try {
  // One warm-up each (shader and web caches), then alternate.
  await once(program, profiles.program);
  await once(bare, profiles.bare);
  for (let i = 0; i < runs; i++) {
    results.program.push(await once(program, profiles.program));
    results.bare.push(await once(bare, profiles.bare));
  }
} finally {
  rmSync(profiles.program, { recursive: true, force: true });
  rmSync(profiles.bare, { recursive: true, force: true });
}

const row = (name, rs) => {
  const ms = median(rs.map((r) => r.ms));
  const mem = median(rs.map((r) => r.peakMiB));
  return { name, ms, mem };
};
const p = row("morvex-bot", results.program);
const b = row("bare window", results.bare);
console.log(
  `start-up, ${runs} runs each (median)   first script    peak memory (process tree RSS)`,
);
for (const r of [p, b]) {
  console.log(
    `  ${r.name.padEnd(34)} ${r.ms.toFixed(0).padStart(6)} ms   ${r.mem.toFixed(1).padStart(8)} MiB`,
  );
}
console.log(
  `  ratio program / bare              ${(p.ms / b.ms).toFixed(2).padStart(6)} x    ${(p.mem / b.mem).toFixed(2).padStart(8)} x   (goal: at most 1.15 x)`,
);
