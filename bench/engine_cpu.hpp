#pragma once
// CPU time of the monitoring engine's device threads (DeviceWorkers), which
// the engine starts itself: found by their name in /proc/self/task and read
// through each thread's own CPU clock.

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "monitoring/device_workers.hpp"

namespace pellorin::bench {

// Seconds of CPU the thread has used; 0 when it is gone.
inline double tid_cpu_seconds(pid_t tid) {
    // The kernel's per-thread CPU clock of any thread of this process
    // (MAKE_THREAD_CPUCLOCK(tid, CPUCLOCK_SCHED)).
    const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Summed over the engine's device threads alive now.
inline double device_threads_cpu_seconds() {
    double total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != DeviceWorkers::kThreadName) continue;
        total += tid_cpu_seconds(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return total;
}

}  // namespace pellorin::bench
