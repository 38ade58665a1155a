#pragma once
// The auto-save timer: every period (first tick at once) it asks the front
// end for an auto-save when one is due. It never saves by itself: only the
// front end holds the current document.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_handle.hpp"
#include "core/locked.hpp"

namespace pellorin {

class WorkspaceService;

// One tick: the due test under the read side, then the event after releasing it.
void auto_save_tick(AppHandle& app, RwLocked<WorkspaceService>& service);

class AutoSaveTimer {
public:
    static constexpr std::chrono::seconds kPeriod{60};

    AutoSaveTimer(std::shared_ptr<AppHandle> app, std::shared_ptr<RwLocked<WorkspaceService>> service,
                  std::chrono::steady_clock::duration period = kPeriod);
    ~AutoSaveTimer();  // stops and joins the thread

    AutoSaveTimer(const AutoSaveTimer&) = delete;
    AutoSaveTimer& operator=(const AutoSaveTimer&) = delete;

private:
    void run();

    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<RwLocked<WorkspaceService>> service_;
    std::chrono::steady_clock::duration period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace pellorin
