/*
 * Runs keyed jobs on a pool of threads that grows on demand and retires threads left idle for
 * idle_retire_. start() queues a job, marks its key busy, and wakes an idle worker or spawns one.
 * Each worker takes jobs in FIFO order and runs them outside the lock. It then unmarks the key,
 * bumps finished_ and wakes waiters. busy_keys() returns finished_ with its snapshot, so
 * wait_for_finish() can sleep until that count moves.
 */
#include "monitoring/device_workers.hpp"

#include <pthread.h>

namespace pellorin {

DeviceWorkers::DeviceWorkers(std::chrono::milliseconds idle_retire) : idle_retire_(idle_retire) {}

// Takes the worker list out under the lock and joins outside it, since workers need the lock to
// see stopping_ and leave. Queued jobs are dropped without running.
DeviceWorkers::~DeviceWorkers() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
        work_ready_.notify_all();
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
}

void DeviceWorkers::start(const std::string& key, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    busy_.insert(key);
    jobs_.push_back({key, std::move(job)});
    reap_finished();
    // jobs_ already counts the new job, so a thread is spawned only when queued jobs outnumber
    // idle workers: 2 queued with 1 idle spawns one, 1 queued with 1 idle only notifies.
    if (jobs_.size() > idle_) {
        auto self = workers_.emplace(workers_.end());
        self->thread = std::thread([this, self] { work(self); });
        ::pthread_setname_np(self->thread.native_handle(), kThreadName);
    } else {
        work_ready_.notify_one();
    }
}

std::uint64_t DeviceWorkers::busy_keys(std::vector<std::string>& out) const {
    out.clear();
    std::lock_guard lock(mutex_);
    out.assign(busy_.begin(), busy_.end());
    return finished_;
}

void DeviceWorkers::wait_for_finish(std::uint64_t finished, std::chrono::nanoseconds span) {
    std::unique_lock lock(mutex_);
    group_done_.wait_for(lock, span, [&] { return finished_ != finished || stopping_; });
}

std::size_t DeviceWorkers::thread_count() const {
    std::lock_guard lock(mutex_);
    std::size_t alive = 0;
    for (const auto& w : workers_) alive += w.finished ? 0 : 1;
    return alive;
}

void DeviceWorkers::reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished) {
            it->thread.join();  // it has left work(), or is just leaving
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceWorkers::work(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (jobs_.empty() && !stopping_) {
            ++idle_;
            const bool woken = work_ready_.wait_for(lock, idle_retire_, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woken) {
                self->finished = true;  // joined by the next start() or by the destructor
                return;
            }
        }
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job.run();
        lock.lock();
        busy_.erase(job.key);
        ++finished_;
        group_done_.notify_all();
    }
}

}  // namespace pellorin
