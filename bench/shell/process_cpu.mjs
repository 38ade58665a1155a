// CPU time of a program's processes from /proc, for the window benchmarks.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK']).toString());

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

// The page's process: the web process among the descendants of `root`.
export function pageProcessOf(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      parents.set(Number(name), { ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]), comm });
    } catch {}
  }
  for (const [pid, p] of parents) {
    if (!p.comm.startsWith('WebKitWebProc')) continue;
    for (let up = p.ppid; up > 1; up = parents.get(up)?.ppid ?? 0) if (up === root) return pid;
  }
  return null;
}
