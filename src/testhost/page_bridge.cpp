/*
 * Serves browser pages as the desktop's windows. Each label maps to a Window with its own serial
 * and event hub. The shared host::Bridge routes page calls to the back end and sends replies and
 * events back through deliver. Dialogs and the opener answer from a queue the test fills and log
 * each call. The routes, emit and post take one recursive mutex, so answers and events keep one
 * order. A window's stream count calls page_reset on the first open and the last close, and
 * closed_ stops late calls or streams from bringing a destroyed label back.
 */
#include "testhost/page_bridge.hpp"

#include <future>

#include "json/node.hpp"
#include "shell/host/assets.hpp"

namespace pellorin::testhost {

using app::Json;
using host::Done;

namespace {

void send_json(httplib::Response& res, const Json& body) { res.set_content(body.dump(), "application/json"); }

// A success becomes {ok:true, value} and a failure {ok:false, error}. "stream" is the window's
// serial and "events" the count its hub has published. For example, window serial 2 after 5 events
// gives stream 2, events 5, and the page waits for event 5 before taking the answer.
Json envelope(const app::Answer& answer, std::uint64_t stream, std::uint64_t events) {
    Json body = answer.ok ? Json{{"ok", true}, {"value", answer.value}} : Json{{"ok", false}, {"error", answer.value}};
    body["stream"] = stream;
    body["events"] = events;
    return body;
}

}  // namespace

// The dispatch lambda holds backend by reference, so the back end must outlive this bridge.
PageBridge::PageBridge(app::Backend& backend, std::function<void(int)> exit)
    : context_(host::AppContext::build()),
      exit_(std::move(exit)),
      bridge_(context_, *this, [&backend](const std::string& name, Json args, app::Reply reply) {
          return backend.dispatch(name, std::move(args), std::move(reply));
      }) {
    // The configured main window exists from the start, page or not.
    windows_.emplace(context_.main_window.label, new_window());
    bridge_.window_opened(context_.main_window.label);
}

// Locked so an event is ordered against the answers sent under the same mutex.
void PageBridge::emit(const std::string& event, const Json& payload) {
    std::lock_guard lock(mutex_);
    bridge_.emit(event, payload);
}

// Replies of the back end arrive on its worker threads; the lock stands in
// for the desktop's main thread.
void PageBridge::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    fn();
}

// An event for a label with no window is dropped. Otherwise the page gets it as one "pellorin"
// event whose data is [event, payload].
void PageBridge::deliver(const std::string& label, const std::string& event, const Json& payload) {
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second->hub.publish("pellorin", Json::array({event, payload}).dump());
}

// The call is logged before answering, so /__test/calls lists it even when the queue is empty. The
// oldest queued answer wins, and the fallback applies only when none is queued. For example, queue
// [{"error":"denied"}] fails this call with "denied" and leaves later calls on the fallback.
void PageBridge::answer_from_queue(const std::string& label, const std::string& op, const Json& args,
                                   Json fallback, Done done) {
    calls_.push_back(Json{{"label", label}, {"op", op}, {"args", args}});
    Json answer = std::move(fallback);
    if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    if (answer.is_object() && answer.contains("error")) return done(host::fail(answer["error"].get<std::string>()));
    done(host::ok(std::move(answer)));
}

void PageBridge::open_dialog(const std::string& label, const Json& options, Done done) {
    answer_from_queue(label, "dialog.open", options, nullptr, std::move(done));
}
void PageBridge::save_dialog(const std::string& label, const Json& options, Done done) {
    answer_from_queue(label, "dialog.save", options, nullptr, std::move(done));
}
void PageBridge::message_dialog(const std::string& label, const Json& options, const std::string& buttons,
                                Done done) {
    // With no queued answer, "ok" buttons give null and any other buttons give true.
    answer_from_queue(label, "dialog.message", Json{{"options", options}, {"buttons", buttons}},
                      buttons == "ok" ? Json() : Json(true), std::move(done));
}
void PageBridge::reveal(const std::string& path, Done done) {
    answer_from_queue("", "opener.revealItemInDir", Json{{"path", path}}, nullptr, std::move(done));
}
void PageBridge::open_url(const std::string& url, Done done) {
    answer_from_queue("", "opener.openUrl", Json{{"url", url}}, nullptr, std::move(done));
}

// url is expected to start with the host origin. For example, "<origin>/doc.html?x=1" for label L
// becomes "/doc.html?x=1&__label=L".
void PageBridge::create_window(const Json& options, const std::string& url, Done done) {
    // The page opens in the browser the test drives, under its label.
    std::string path = url.substr(context_.origin().size());
    path += (path.find('?') == std::string::npos ? "?" : "&");
    path += "__label=" + httplib::detail::encode_query_param(options.at("label").get<std::string>());
    const std::string label = options.at("label");
    created_.push_back(Json{{"label", label}, {"url", path}, {"options", options}});
    // Taking the label out of closed_ lets its page call and stream again. try_emplace keeps an
    // existing window and its serial.
    closed_.erase(label);
    windows_.try_emplace(label, new_window());
    bridge_.window_opened(label);
    done(host::ok());
}

void PageBridge::focus_window(const std::string& label, Done done) {
    calls_.push_back(Json{{"label", label}, {"op", "window.setFocus"}, {"args", nullptr}});
    done(host::ok());
}

// The page sees the close as a "pellorin-close" event with a null payload.
void PageBridge::close_after_hooks(const std::string& label) {
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second->hub.publish("pellorin-close", "null");
}

// Erasing drops the window's hub with it. closed_ then makes later calls and stream requests for
// the label be refused.
void PageBridge::destroy_window(const std::string& label) {
    calls_.push_back(Json{{"label", label}, {"op", "window.destroyed"}, {"args", nullptr}});
    windows_.erase(label);
    closed_.insert(label);
    bridge_.window_closed(label);
}

// operator[] creates the window when absent. Only the move from zero to one stream resets the page
// in the bridge.
void PageBridge::open_stream(const std::string& label) {
    auto& window = windows_[label];
    if (!window) window = new_window();
    if (!bridge_.has_window(label)) bridge_.window_opened(label);
    if (window->streams++ == 0) bridge_.page_reset(label);
}

// Only the drop to zero streams resets the page. Labels without a window are ignored.
void PageBridge::close_stream(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (--it->second->streams == 0) bridge_.page_reset(label);
}

void PageBridge::mount(httplib::Server& server, RequestGuard& guard) {
    server.Get("/__pellorin/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        std::string script(host::embedded_text("http_transport.js"));
        script += "\n";
        script += host::embedded_text("bridge.js");
        script += "\n";
        script += host::embedded_text("page_hooks.js");
        res.set_content(script, "text/javascript; charset=utf-8");
    });

    server.Post("/__pellorin/call", guard.post([this](const httplib::Request& req, httplib::Response& res) {
        const std::string label = req.get_param_value("label");
        Json message;
        try {
            // An empty body parses to nothing, becomes null, and fails the object check below with
            // 400.
            message = json::parse_value_text(req.body).value_or(Json());
        } catch (const json::ReadError& e) {
            res.status = 400;
            return send_json(res, Json{{"ok", false}, {"error", std::string("malformed host call: ") + e.what()}});
        }
        if (label.empty() || !message.is_object() || !message.contains("op") || !message["op"].is_string()) {
            res.status = 400;
            return send_json(res, Json{{"ok", false}, {"error", "malformed host call"}});
        }
        // Answers come under the lock (see post), as events do: the count
        // taken with the answer holds every event sent before it.
        auto answer = std::make_shared<std::promise<Json>>();
        auto future = answer->get_future();
        {
            std::lock_guard lock(mutex_);
            // A late call of a closed window's page would otherwise make that window again.
            if (closed_.contains(label))
                return send_json(res, envelope(host::fail("window \"" + label + "\" is closed"), 0, 0));
            // Opening and at once closing a stream registers the window with the bridge, leaves it
            // at zero streams and resets its page.
            if (!bridge_.has_window(label)) open_stream(label), close_stream(label);
            bridge_.call(label, message["op"], message.value("args", Json()), [this, label, answer](app::Answer a) {
                const auto window = windows_.find(label);
                // If the window was destroyed before the reply, serial and events are 0.
                if (window == windows_.end()) return answer->set_value(envelope(a, 0, 0));
                answer->set_value(envelope(a, window->second->serial, window->second->hub.published()));
            });
        }
        // Waited outside the lock, so the reply, which takes the same mutex on a back-end thread,
        // can run.
        send_json(res, future.get());
    }));

    server.Post("/__pellorin/closed", guard.post([this](const httplib::Request& req, httplib::Response& res) {
        const std::string label = req.get_param_value("label");
        std::lock_guard lock(mutex_);
        // Only the page of the window open under the label ends it: a late
        // one of a page whose window is gone (and maybe made anew) does not.
        const auto it = windows_.find(label);
        // A request without serial ends whatever window holds the label.
        if (it != windows_.end() &&
            (!req.has_param("serial") || req.get_param_value("serial") == std::to_string(it->second->serial)))
            destroy_window(label);
        send_json(res, nullptr);
    }));

    server.Get("/__pellorin/events", [this, &guard](const httplib::Request& req, httplib::Response& res) {
        const std::string label = req.get_param_value("label");
        // The stream slot is taken first and given back on every refusal below, so the gate count
        // stays exact.
        if (!guard.streams().try_open()) return refuse_stream(res);
        std::shared_ptr<EventHub::Subscription> sub;
        std::uint64_t serial = 0;
        {
            // Checked under the lock that opens the stream: a window destroyed in between stays closed.
            std::lock_guard lock(mutex_);
            if (closed_.contains(label)) {
                guard.streams().close();
                // Not found: the browser's event source gives up rather than connecting again.
                res.status = 404;
                return res.set_content("window \"" + label + "\" is closed", "text/plain");
            }
            open_stream(label);
            // open_stream has just made sure windows_[label] exists.
            sub = windows_[label]->hub.subscribe();
            serial = windows_[label]->serial;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub](std::size_t, httplib::DataSink& sink) {
                auto frame = EventHub::next(*sub, std::chrono::milliseconds(5000));
                std::string out = frame ? *frame : std::string(": keep-alive\n\n");
                return sink.write(out.data(), out.size());
            },
            [this, &guard, label, sub, serial](bool) {
                {
                    std::lock_guard lock(mutex_);
                    // A window made anew under the label counts only its own streams.
                    auto it = windows_.find(label);
                    // After a label is made anew, the old hub went with the old window, so only a
                    // matching serial unsubscribes and lowers the count.
                    if (it != windows_.end() && it->second->serial == serial) {
                        it->second->hub.unsubscribe(sub);
                        close_stream(label);
                    }
                }
                // Last: a test that saw the count fall sees all the end did.
                guard.streams().close();
            });
    });

    server.Post("/__test/answers", guard.post([this](const httplib::Request& req, httplib::Response& res) {
        Json answers;
        try {
            // Malformed JSON is swallowed here. The null that remains fails the array check and
            // gets 400.
            answers = json::parse_value_text(req.body).value_or(Json());
        } catch (const json::ReadError&) {
        }
        if (!answers.is_array()) {
            res.status = 400;
            return send_json(res, Json{{"error", "expected an array of answers"}});
        }
        std::lock_guard lock(mutex_);
        // Appended in order, behind any answers still queued.
        for (const auto& a : answers) answers_.push_back(a);
        send_json(res, nullptr);
    }));
    server.Get("/__test/calls", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        send_json(res, calls_);
    });
    server.Get("/__test/streams", [&guard](const httplib::Request&, httplib::Response& res) {
        send_json(res, Json{{"open", guard.streams().open()}});
    });
    server.Get("/__test/windows", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        send_json(res, created_);
    });
    server.Post(R"(/__test/close/([^/]+))", guard.post([this](const httplib::Request& req, httplib::Response& res) {
        const std::string label = req.matches[1];
        std::lock_guard lock(mutex_);
        if (!bridge_.has_window(label)) {
            res.status = 404;
            return send_json(res, Json{{"error", "window not found: " + label}});
        }
        // The bridge decides whether the close goes ahead. The window is destroyed only when it
        // does.
        const bool closed = bridge_.close_requested(label);
        if (closed) destroy_window(label);
        send_json(res, Json{{"closed", closed}});
    }));

    // The embedded front end; pages get the bridge before their modules.
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        auto asset = host::load_asset(req.path);
        if (!asset) {
            res.status = 404;
            return res.set_content("not found", "text/plain");
        }
        if (asset->mime == "text/html") {
            // The bridge tag goes before the first script tag, or at the very start of the page
            // when it has none, so it loads before the page's modules.
            const auto at = asset->body.find("<script");
            const std::string tag = "<script src=\"/__pellorin/bridge.js\"></script>\n    ";
            asset->body.insert(at == std::string::npos ? 0 : at, tag);
        }
        // no-store makes every page load get the current file and bridge tag rather than a cached
        // copy.
        res.set_header("Cache-Control", "no-store");
        res.set_content(asset->body, asset->content_type);
    });
}

}  // namespace pellorin::testhost
