#pragma once
// Work handed to the GTK main thread from any thread, run in order. One idle
// source drains the whole queue, then after_drain runs (the pages get their
// events in batches).

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace pellorin::shell {

class MainQueue {
public:
    explicit MainQueue(std::function<void()> after_drain) : after_drain_(std::move(after_drain)) {}

    void post(std::function<void()> fn);
    // A drain (and after_drain) without new work.
    void request_drain();

private:
    void schedule_locked();
    static gboolean drain(gpointer self_ptr);

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    std::function<void()> after_drain_;
};

}  // namespace pellorin::shell
