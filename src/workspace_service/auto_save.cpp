/*
 * Runs a background thread, started by the constructor, that ticks at once and then every period
 * until the destructor sets stopping_, wakes the thread and joins it. A tick reads the service
 * under its read side and emits an event to the front end only when an auto-save is due; a failed
 * emit is logged, not thrown.
 */
#include "workspace_service/auto_save.hpp"

#include <iostream>

#include "workspace_service/workspace_service.hpp"

namespace pellorin {

void auto_save_tick(AppHandle& app, RwLocked<WorkspaceService>& service) {
    bool due = service.read([](WorkspaceService& s) { return s.auto_save_due(); });
    if (!due) return;
    try {
        app.emit("auto-save-requested", nullptr);
    } catch (const std::exception& e) {
        std::cerr << "Failed to emit auto-save event: " << e.what() << std::endl;
    }
}

AutoSaveTimer::AutoSaveTimer(std::shared_ptr<AppHandle> app,
                             std::shared_ptr<RwLocked<WorkspaceService>> service,
                             std::chrono::steady_clock::duration period)
    : app_(std::move(app)), service_(std::move(service)), period_(period), thread_([this] { run(); }) {}

AutoSaveTimer::~AutoSaveTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AutoSaveTimer::run() {
    // Ticks keep to the schedule; a late tick is not followed by a burst of catch-up ticks.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The mutex is released during the tick so the destructor can set stopping_ meanwhile; the
        // wait's predicate then returns at once.
        lock.unlock();
        auto_save_tick(*app_, *service_);
        lock.lock();
        next += period_;
        auto now = std::chrono::steady_clock::now();
        // A tick that overran is rescheduled one period from now: with a 60s period, a tick ending
        // at 130s moves next from 60s to 190s.
        if (next < now) next = now + period_;
        wake_.wait_until(lock, next, [this] { return stopping_; });
    }
}

}  // namespace pellorin
