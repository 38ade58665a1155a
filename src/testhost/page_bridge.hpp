#pragma once
// The test host's side of the page bridge: serves the embedded pages to a
// browser with the same bridge object the desktop gives them, carried over
// HTTP and server-sent events. Browser pages play the windows (their label
// is the "__label" query parameter); dialogs and the file manager answer from
// a queue the test fills; closing a window is a test endpoint.
//
//   GET  /<asset path>                  embedded files; pages get the bridge script
//   GET  /__pellorin/bridge.js          the bridge for a browser page
//   POST /__pellorin/call?label=L       {op, args} -> {ok, value, events} | {ok: false, error, events}
//   GET  /__pellorin/events?label=L     events for window L ("pellorin": [name, payload]), each with
//                                       its id; the stream opens with "start", the id reached so far
// An answer's "events" is the id of the last event sent to its window before
// it: the page takes the answer once its stream has brought that far, so an
// event sent before an answer never reaches the page after it (the stream
// and the answer travel on connections of their own).
//   POST /__test/answers                [answer, ...] queued for dialogs, reveal and open;
//                                       an answer {"error": text} fails the call
//   GET  /__test/calls                  the dialog / opener / focus calls made so far
//   GET  /__test/windows                windows created by pages: [{label, url}]
//   GET  /__test/streams                {"open": n}, the event streams open now (a page's
//                                       end is seen at the stream's next write)
//   POST /__test/close/<label>          a close request, as the window's close button
//                                       -> {"closed": bool}
// A page stays in the browser after its window closed (on the desktop it
// goes with the window): its calls are refused and its stream is not opened
// again, until a window of that label is made anew. A page loaded for a
// closed window is refused the same way.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <httplib.h>

#include "app/backend.hpp"
#include "shell/host/bridge.hpp"
#include "testhost/event_hub.hpp"
#include "testhost/http_guard.hpp"

namespace pellorin::testhost {

class PageBridge : public host::HostPlatform {
public:
    PageBridge(app::Backend& backend, std::function<void(int)> exit);

    // Registers the routes; POST routes and event streams go through the guard.
    void mount(httplib::Server& server, RequestGuard& guard);
    // An event of the back end, for every window that listens.
    void emit(const std::string& event, const app::Json& payload);

    void post(std::function<void()> fn) override;
    void deliver(const std::string& label, const std::string& event, const app::Json& payload) override;
    void open_dialog(const std::string& label, const app::Json& options, host::Done done) override;
    void save_dialog(const std::string& label, const app::Json& options, host::Done done) override;
    void message_dialog(const std::string& label, const app::Json& options, const std::string& buttons,
                        host::Done done) override;
    void reveal(const std::string& path, host::Done done) override;
    void open_url(const std::string& url, host::Done done) override;
    void create_window(const app::Json& options, const std::string& url, host::Done done) override;
    void focus_window(const std::string& label, host::Done done) override;
    void close_after_hooks(const std::string& label) override;
    void destroy_window(const std::string& label) override;
    void exit(int code) override { exit_(code); }

private:
    // A window's serial tells a page whether its stream is this window's:
    // a page whose window was destroyed and made anew keeps the old one's.
    struct Window {
        explicit Window(std::uint64_t serial) : serial(serial), hub(true, std::to_string(serial)) {}
        const std::uint64_t serial;
        EventHub hub;
        int streams = 0;
    };
    std::unique_ptr<Window> new_window() { return std::make_unique<Window>(++windows_made_); }
    void answer_from_queue(const std::string& label, const std::string& op, const app::Json& args,
                           app::Json fallback, host::Done done);
    void open_stream(const std::string& label);
    void close_stream(const std::string& label);

    host::AppContext context_;
    std::function<void(int)> exit_;
    std::recursive_mutex mutex_;  // guards everything below and the bridge
    host::Bridge bridge_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::set<std::string> closed_;  // labels of windows destroyed and not made anew
    std::deque<app::Json> answers_;
    app::Json calls_ = app::Json::array();
    app::Json created_ = app::Json::array();
    std::uint64_t windows_made_ = 0;
};

}  // namespace pellorin::testhost
