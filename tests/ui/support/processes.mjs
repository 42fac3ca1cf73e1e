// Finding processes by their environment, for the tests that must end everything a session
// started, however far it detached itself.
//
//   processesWith(entry)   the pids of the live processes whose environment holds `entry`
//                          ("NAME=value") exactly

import { readdirSync, readFileSync } from "node:fs";

export function processesWith(entry) {
  const marker = Buffer.from(`\0${entry}\0`);
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // A zombie's environment reads as empty, so only live processes match.
      const environment = Buffer.concat([Buffer.from([0]), readFileSync(`/proc/${name}/environ`)]);
      if (environment.includes(marker)) found.push(Number(name));
    } catch {
      // Ended meanwhile, or another user's.
    }
  }
  return found;
}
