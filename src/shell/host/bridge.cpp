/*
 * Carries out each call a page makes. call checks the caller's permission set, answers event
 * operations itself and hands dialogs, windows and URLs to the HostPlatform. Per-window listener
 * counts, kept by window_opened, page_reset and window_closed, decide which pages emit reaches and
 * how a close request ends. Commands go to the dispatch function, and their replies come back
 * through platform_.post to the call waiting in pending_invokes_.
 */
#include "shell/host/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "json/path_text.hpp"

namespace pellorin::host {

Answer ok(Json value) { return {true, std::move(value)}; }
Answer fail(std::string text) { return {false, Json(std::move(text))}; }

namespace {

bool name_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string refusal(const std::string& op, const std::string& label) {
    return "host operation " + op + " is not allowed for window \"" + label + "\"";
}

// Throws instead of answering. call's catch turns the exception into a failed answer, so a missing
// or non-text argument ends the operation at that point.
std::string text_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        throw std::invalid_argument(std::string("missing text argument ") + key);
    return args[key].get<std::string>();
}

}  // namespace

bool valid_event_name(std::string_view name) { return name_chars(name); }
bool valid_label(std::string_view label) { return name_chars(label); }

Bridge::Bridge(const AppContext& context, HostPlatform& platform, DispatchFn dispatch)
    : context_(context), platform_(platform), dispatch_(std::move(dispatch)) {}

// operator[] creates an empty listener map and leaves an existing one, with its counts, as it is.
void Bridge::window_opened(const std::string& label) { windows_[label]; }

void Bridge::page_reset(const std::string& label) {
    if (auto it = windows_.find(label); it != windows_.end()) it->second.clear();
}

void Bridge::window_closed(const std::string& label) {
    // The window is erased before the event goes out, so only the remaining windows hear of it,
    // and only a known window produces the event.
    if (windows_.erase(label)) emit(kDestroyedEvent, Json{{"label", label}});
}

int Bridge::listener_count(const std::string& label, const std::string& event) const {
    const auto w = windows_.find(label);
    if (w == windows_.end()) return 0;
    const auto e = w->second.find(event);
    return e == w->second.end() ? 0 : e->second;
}

// A window receives the event only while its count is above zero. Unlistening can bring a count
// back to zero without removing the entry.
void Bridge::emit(const std::string& event, const Json& payload) {
    for (const auto& [label, listeners] : windows_) {
        const auto it = listeners.find(event);
        if (it != listeners.end() && it->second > 0) platform_.deliver(label, event, payload);
    }
}

bool Bridge::close_requested(const std::string& label) {
    // The main window is never closed from here. A listening page gets app-close-requested and
    // decides, and every other window listening to that event gets it too. Another window with
    // close hooks has them run first; one without hooks closes at once.
    if (label == kMainLabel) {
        // Only a page that listens can finish the close flow; without one
        // (failed load, crashed page) the close ends the program.
        if (listener_count(label, kCloseEvent) > 0)
            emit(kCloseEvent, nullptr);
        else
            platform_.exit(0);
        return false;
    }
    if (listener_count(label, kCloseHookEvent) > 0) {
        platform_.close_after_hooks(label);
        return false;
    }
    return true;
}

void Bridge::finish_invoke(std::uint64_t id, Answer answer) {
    // An id that is no longer waiting is ignored. The entry is erased before done runs, so a call
    // made from inside done cannot finish it a second time.
    auto it = pending_invokes_.find(id);
    if (it == pending_invokes_.end()) return;
    Done done = std::move(it->second);
    pending_invokes_.erase(it);
    done(std::move(answer));
}

void Bridge::call(const std::string& label, const std::string& op, const Json& args, Done done) try {
    // Commands skip the permission sets, and an absent or null "args" becomes an empty object. The
    // call is stored under a fresh id before dispatch because the reply is posted back to the
    // bridge's thread and matched there.
    if (op == "invoke") {
        // The program's own commands are open to every window.
        const auto command = text_arg(args, "command");
        Json command_args = args.value("args", Json::object());
        if (command_args.is_null()) command_args = Json::object();
        const auto id = next_invoke_++;
        pending_invokes_.emplace(id, std::move(done));
        const bool known = dispatch_(command, std::move(command_args), [this, id](Answer answer) {
            platform_.post([this, id, answer = std::move(answer)]() mutable { finish_invoke(id, std::move(answer)); });
        });
        if (!known) finish_invoke(id, fail(app::Backend::not_found_text(command)));
        return;
    }

    if (!context_.allowed(op, label)) return done(fail(refusal(op, label)));

    if (op == "event.listen" || op == "event.unlisten") {
        const auto event = text_arg(args, "event");
        if (!valid_event_name(event)) return done(fail("invalid event name: " + event));
        auto window = windows_.find(label);
        if (window == windows_.end()) return done(fail("unknown window \"" + label + "\""));
        int& count = window->second[event];
        // Example: a count of 0 stays 0 after an extra unlisten, because max clamps it, and a
        // listen then raises it to 1.
        count = std::max(0, count + (op == "event.listen" ? 1 : -1));
        return done(ok());
    }
    if (op == "event.emit") {
        const auto event = text_arg(args, "event");
        // Names starting with "pellorin:" are kept for the host's own events, such as the
        // destroyed and close-hook events, so a page cannot send them.
        if (!valid_event_name(event) || event.starts_with("pellorin:"))
            return done(fail("invalid event name: " + event));
        emit(event, args.value("payload", Json()));
        return done(ok());
    }
    if (op == "dialog.open") return platform_.open_dialog(label, args, std::move(done));
    if (op == "dialog.save") return save_dialog(label, args, std::move(done));
    if (op == "dialog.message") return platform_.message_dialog(label, args, "ok", std::move(done));
    if (op == "dialog.ask") return platform_.message_dialog(label, args, "yesno", std::move(done));
    if (op == "dialog.confirm") return platform_.message_dialog(label, args, "okcancel", std::move(done));
    if (op == "opener.openUrl") {
        const auto url = text_arg(args, "url");
        if (!context_.in_scope(op, label, url)) return done(fail("opening " + url + " is not allowed"));
        return platform_.open_url(url, std::move(done));
    }
    if (op == "opener.revealItemInDir") {
        const auto path = filesystem_path(text_arg(args, "path"));
        return platform_.reveal(path.native(), std::move(done));
    }
    if (op == "webview.create") return create_window(label, args, std::move(done));
    if (op == "window.setFocus" || op == "window.close" || op == "window.destroy") {
        // Without a "label", the caller acts on itself. Permission was checked for the caller's
        // label, not the target's. close destroys the window only when close_requested returns
        // true, and either way the caller is answered ok.
        const auto target = args.is_object() && args.contains("label") ? text_arg(args, "label") : label;
        if (!windows_.contains(target)) return done(fail("window not found: " + target));
        if (op == "window.setFocus") return platform_.focus_window(target, std::move(done));
        if (op == "window.destroy" || close_requested(target)) platform_.destroy_window(target);
        return done(ok());
    }
    done(fail("unknown host operation " + op));
} catch (const std::exception& e) {
    if (done) done(fail(e.what()));  // an invoke already handed its done on
}

void Bridge::save_dialog(const std::string& label, const Json& options, Done done) {
    // The desktop's dialog answers with the extension already added (and the
    // user asked about that name); any other answer (the test host's) gets
    // it here by the same rule.
    Json filters = options.value("filters", Json::array());
    // The filters are copied into the reply so they are still at hand when the dialog answers. A
    // cancel (null) or a failure passes through unchanged.
    platform_.save_dialog(label, options, [done = std::move(done), filters](Answer answer) {
        if (answer.ok && answer.value.is_string())
            answer.value = with_default_extension(answer.value.get<std::string>(), filters);
        done(std::move(answer));
    });
}

void Bridge::ask_download_path(const std::string& label, const std::string& file_name, Done done) {
    Json options{{"defaultPath", file_name}};
    // Only files of the proposed kind are listed, and a name typed without
    // an extension gets the proposed one.
    std::string extension = std::filesystem::path(file_name).extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
        std::string kind = extension;
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::toupper(c); });
        options["filters"] = Json::array({Json{{"name", kind + " files"}, {"extensions", Json::array({extension})}}});
    }
    save_dialog(label, options, std::move(done));
}

void Bridge::download_failed(const std::string& label, const std::string& path, const std::string& error) {
    const std::string message = "Could not save " + path + ": " + error;
    // Delivered to this window alone rather than emitted to all. A window that does not listen
    // gets an error message box whose answer is ignored.
    if (listener_count(label, kDownloadFailedEvent) > 0)
        return platform_.deliver(label, kDownloadFailedEvent, Json{{"path", path}, {"message", message}});
    platform_.message_dialog(label, Json{{"title", "Export Failed"}, {"kind", "error"}, {"text", message}}, "ok",
                             [](Answer) {});
}

void Bridge::create_window(const std::string& label, const Json& args, Done done) {
    const auto new_label = text_arg(args, "label");
    if (!valid_label(new_label)) return done(fail("invalid window label: " + new_label));
    if (windows_.contains(new_label))
        return done(fail("a window with the label \"" + new_label + "\" already exists"));
    // Pages come from our own scheme only: a relative address or one of ours.
    std::string url = args.value("url", std::string("index.html"));
    if (url.find("://") != std::string::npos) {
        if (!context_.is_own_url(url)) return done(fail("only the program's own pages can be opened: " + url));
    } else {
        url = context_.origin() + (url.starts_with("/") ? "" : "/") + url;
    }
    platform_.create_window(args, url, std::move(done));
}

}  // namespace pellorin::host
