/*
 * Lets any thread post closures to the GTK main loop. Under one mutex, scheduled_ keeps at most
 * one idle source pending, and drain runs the whole batch outside the lock, then calls
 * after_drain.
 */
#include "shell/main_queue.hpp"

namespace pellorin::shell {

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    schedule_locked();
}

void MainQueue::request_drain() {
    std::lock_guard lock(mutex_);
    schedule_locked();
}

void MainQueue::schedule_locked() {
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

gboolean MainQueue::drain(gpointer self_ptr) {
    auto* self = static_cast<MainQueue*>(self_ptr);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->tasks_);
        // The flag is cleared before the batch runs, so a task posted meanwhile schedules the next
        // drain.
        self->scheduled_ = false;
    }
    for (auto& task : batch) task();
    self->after_drain_();
    return G_SOURCE_REMOVE;
}

}  // namespace pellorin::shell
