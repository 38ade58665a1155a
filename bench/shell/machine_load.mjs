// The machine's load for the window benchmarks: the load average, and a
// build beside a bench (`--busy`): three compilers per core, each compiling
// one of the project's own source files again and again with the build's
// own command into /dev/null, until the bench ends.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join, resolve } from 'node:path';

export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
// Threads running or ready to run at this moment (this one among them): the
// load without the load average's minute of lag.
export const runnable = () => Number(readFileSync('/proc/stat', 'utf8').match(/procs_running (\d+)/)[1]);

// The build's compile commands of the project's own C++ files (not fetched
// or generated ones), each writing nothing that the build keeps.
function compileCommands(build) {
  let commands;
  const database = join(build, 'compile_commands.json');
  if (existsSync(database)) {
    commands = JSON.parse(readFileSync(database, 'utf8')).map((c) => ({
      dir: c.directory,
      file: c.file,
      line: c.command ?? c.arguments.map((a) => `'${a.replaceAll("'", `'\\''`)}'`).join(' '),
    }));
  } else {
    commands = execFileSync('ninja', ['-C', build, '-t', 'commands'], { maxBuffer: 1 << 28 })
      .toString()
      .split('\n')
      .map((line) => ({ dir: build, file: line.match(/ -c (\S+\.cpp)\b/)?.[1], line }))
      .filter((c) => c.file);
  }
  return commands
    .map((c) => ({ ...c, file: resolve(c.dir, c.file) }))
    .filter((c) => c.file.endsWith('.cpp') && !c.file.startsWith(build + '/') && !c.file.includes('/_deps/'))
    .sort((a, b) => a.file.localeCompare(b.file))
    .map((c) => ({
      dir: c.dir,
      file: c.file,
      line: c.line
        .replace(/^\s*\S*ccache\s+/, '')
        .replace(/\s-M[DT]\s+\S+|\s-MF\s+\S+|\s-MD\b/g, '')
        .replace(/\s-o\s+\S+/, ' -o /dev/null'),
    }));
}

// Compilers kept running until stopped, each starting its file again as it
// ends. A new one waits while the machine has under 2 GiB of memory left,
// so that the load never takes the memory the program needs.
export function startCompilers(build, count) {
  const commands = compileCommands(build);
  if (commands.length === 0) throw new Error(`no compile commands of C++ files in ${build}`);
  const running = new Set();
  let stopped = false;
  let finished = 0;
  const available = () => Number(readFileSync('/proc/meminfo', 'utf8').match(/MemAvailable:\s+(\d+)/)[1]) * 1024;
  const start = (c) => {
    if (stopped) return;
    if (available() < 2 * 2 ** 30) return void setTimeout(() => start(c), 1000);
    // Its own process group, so that the compiler's own processes end with it.
    const child = spawn('sh', ['-c', c.line], { cwd: c.dir, stdio: 'ignore', detached: true });
    running.add(child);
    child.on('exit', (code) => {
      running.delete(child);
      if (stopped) return;
      if (code !== 0) {
        stop();
        console.error(`the compiler of ${c.file} failed (${code}): ${c.line}`);
        process.exit(1);
      }
      finished += 1;
      start(c);
    });
  };
  const stop = () => {
    stopped = true;
    for (const child of running) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }
  };
  for (let i = 0; i < count; i++) start(commands[i % commands.length]);
  console.log(`busy: ${count} compilers over ${Math.min(count, commands.length)} of the project's ${commands.length} source files`);
  return { stop, state: () => `${running.size} compilers running, ${finished} compiles finished` };
}

// Three compilers per core, stopped when the bench's process ends whichever
// way; resolves once they have run for 20 s, as the load average follows
// the load over a minute.
export async function keepBusy(build) {
  console.log(`load average before the compilers: ${loadAverage()}`);
  const compilers = startCompilers(build, 3 * availableParallelism());
  process.on('exit', compilers.stop);
  await new Promise((r) => setTimeout(r, 20000));
  return compilers;
}
