#pragma once
// The threads on which the monitoring engine polls its devices, so that a
// silent or slow device holds up only its own sessions.
//
// The engine hands each device key's group of a turn to start(); the key is
// busy until the group is done, and the engine leaves the due sessions of a
// busy key for a later turn, so one device is never polled by two groups at
// once and its sessions still share its one connection in order. A thread is
// started whenever a group would otherwise wait for one; a thread that has
// had no group for a while leaves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <deque>
#include <unordered_set>
#include <vector>

namespace pellorin {

class DeviceWorkers {
public:
    // The name the worker threads carry (for diagnostics and the benchmarks).
    static constexpr const char* kThreadName = "pellorin-poll";

    explicit DeviceWorkers(std::chrono::milliseconds idle_retire = std::chrono::seconds(60));
    // Waits for the groups in progress; groups not yet started are dropped.
    ~DeviceWorkers();
    DeviceWorkers(const DeviceWorkers&) = delete;
    DeviceWorkers& operator=(const DeviceWorkers&) = delete;

    // Marks the key busy and runs the job on a worker thread; the key is free
    // again once the job has returned. The job must not throw.
    void start(const std::string& key, std::function<void()> job);

    // Replaces out with the busy keys; answers how many groups have finished
    // so far, for wait_for_finish.
    std::uint64_t busy_keys(std::vector<std::string>& out) const;

    // Waits until a group finishes after `finished` (an answer of busy_keys)
    // or the span has passed, whichever is first.
    void wait_for_finish(std::uint64_t finished, std::chrono::nanoseconds span);

    // Threads alive now (tests).
    std::size_t thread_count() const;

private:
    struct Job {
        std::string key;
        std::function<void()> run;
    };
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    void work(std::list<Worker>::iterator self);
    void reap_finished();  // needs mutex_

    const std::chrono::milliseconds idle_retire_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable group_done_;
    std::deque<Job> jobs_;
    std::unordered_set<std::string> busy_;
    std::list<Worker> workers_;
    std::size_t idle_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
};

}  // namespace pellorin
