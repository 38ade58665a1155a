#pragma once
// The host side of the page bridge, shared by the desktop shell and the test
// host: decodes a page's call, checks the calling window's permission set,
// routes commands to the back end, keeps each window's listeners, fans
// events out, and decides what a close request does. Everything that shows
// something (windows, dialogs, the file manager) is left to the HostPlatform.
//
// Not thread-safe: the desktop calls it on the GTK main thread only, the test
// host under one mutex.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/backend.hpp"
#include "shell/host/app_context.hpp"
#include "shell/host/save_path.hpp"

namespace pellorin::host {

using Json = app::Json;
using app::Answer;
using Done = std::function<void(Answer)>;

Answer ok(Json value = nullptr);
Answer fail(std::string text);

// Names the events pass under: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);
// A window label: letters, digits, '-', '/', ':' and '_'.
bool valid_label(std::string_view label);

class HostPlatform {
public:
    virtual ~HostPlatform() = default;
    // Runs fn on the thread that owns the bridge, in call order.
    virtual void post(std::function<void()> fn) = 0;
    // Hands events to one window's page, in order.
    virtual void deliver(const std::string& label, const std::string& event, const Json& payload) = 0;
    virtual void open_dialog(const std::string& label, const Json& options, Done done) = 0;
    virtual void save_dialog(const std::string& label, const Json& options, Done done) = 0;
    // kind of buttons: "ok" (answers null), "yesno" / "okcancel" (answer a boolean)
    virtual void message_dialog(const std::string& label, const Json& options, const std::string& buttons,
                                Done done) = 0;
    virtual void reveal(const std::string& path, Done done) = 0;
    virtual void open_url(const std::string& url, Done done) = 0;
    // options as the page gave them, url already resolved to our own page
    virtual void create_window(const Json& options, const std::string& url, Done done) = 0;
    virtual void focus_window(const std::string& label, Done done) = 0;
    // Runs the page's close hooks, then destroys the window.
    virtual void close_after_hooks(const std::string& label) = 0;
    virtual void destroy_window(const std::string& label) = 0;
    virtual void exit(int code) = 0;
};

class Bridge {
public:
    using DispatchFn = std::function<bool(const std::string&, Json, app::Reply)>;

    Bridge(const AppContext& context, HostPlatform& platform, DispatchFn dispatch);

    // One call from the page of window `label`: `op` with its arguments.
    void call(const std::string& label, const std::string& op, const Json& args, Done done);

    // Delivers an event to every window that listens to it.
    void emit(const std::string& event, const Json& payload);

    // Window bookkeeping.
    void window_opened(const std::string& label);
    void page_reset(const std::string& label);  // new page, failed load or crashed page
    void window_closed(const std::string& label);
    bool has_window(const std::string& label) const { return windows_.contains(label); }
    int listener_count(const std::string& label, const std::string& event) const;

    // The user (or the page) asks to close a window. True: let it close now.
    bool close_requested(const std::string& label);

    // A file the page of window `label` offers as a download: the save
    // dialog proposes its name; done gets the chosen path, or null when the
    // user cancels.
    void ask_download_path(const std::string& label, const std::string& file_name, Done done);
    // A download that could not be written: the page shows it as a toast
    // when it listens, a message box does otherwise.
    void download_failed(const std::string& label, const std::string& path, const std::string& error);

    static constexpr const char* kMainLabel = "main";
    static constexpr const char* kCloseEvent = "app-close-requested";
    static constexpr const char* kDestroyedEvent = "pellorin://destroyed";
    static constexpr const char* kCloseHookEvent = "pellorin://close-requested";
    static constexpr const char* kDownloadFailedEvent = "pellorin://download-failed";

private:
    void create_window(const std::string& label, const Json& args, Done done);
    void save_dialog(const std::string& label, const Json& options, Done done);
    void finish_invoke(std::uint64_t id, Answer answer);

    const AppContext& context_;
    HostPlatform& platform_;
    DispatchFn dispatch_;
    std::map<std::string, std::map<std::string, int>> windows_;  // label -> event -> listeners
    // Calls waiting for their command's answer. Only the main thread touches
    // them, so a page's reply object is never released on a worker thread.
    std::map<std::uint64_t, Done> pending_invokes_;
    std::uint64_t next_invoke_ = 0;
};

}  // namespace pellorin::host
