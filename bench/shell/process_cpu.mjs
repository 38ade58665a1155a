// CPU time of a program's processes from /proc, for the window benchmarks.
import { readFileSync, readdirSync } from 'node:fs';

const TICKS_PER_S = 100;

// CPU seconds of one process (all its threads); null once it is gone.
export function processCpu(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_S };
  } catch {
    return null;
  }
}

// CPU seconds of a process and each of its descendants, by name.
export function cpuTree(pid) {
  const out = {};
  const visit = (p) => {
    const own = processCpu(p);
    if (!own) return;
    out[own.name] = (out[own.name] ?? 0) + own.cpu;
    for (const task of readdirSync(`/proc/${p}/task`)) {
      let children = '';
      try {
        children = readFileSync(`/proc/${p}/task/${task}/children`, 'utf8');
      } catch {}
      children.split(' ').filter(Boolean).forEach(visit);
    }
  };
  visit(pid);
  return out;
}

// Per cent of a core per process name between two samples, and their total.
export function share(before, after, seconds) {
  const shares = {};
  for (const [name, cpu] of Object.entries(after)) shares[name] = ((cpu - (before[name] ?? 0)) / seconds) * 100;
  shares.total = Object.values(shares).reduce((a, b) => a + b, 0);
  return shares;
}

// The web (page's) process's share; its name is cut to 15 characters.
export const webShare = (s) => s.WebKitWebProcess ?? s.WebKitWebProces ?? 0;
