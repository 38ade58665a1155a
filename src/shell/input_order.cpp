/*
 * Holds a web view's key and button input back whenever passing it now could let the page take it
 * out of order. Each key press and button press handed on is counted by pass_on, and the page's
 * two script messages count how many it has taken. may_pass lets a key through only when every
 * press passed so far has been reported taken, and lets a press through only when every key has.
 * Once one event is held, every later event waits in held_ behind it, and release_held replays the
 * queue into the view as reports arrive. A kLimitMs timer, restarted on each report, gives up
 * waiting and releases everything through page_reset.
 */
#include "shell/input_order.hpp"

#include <algorithm>
#include <iostream>

namespace pellorin::shell {

namespace {

constexpr guint kLimitMs = 3000;  // a page that takes nothing this long does not keep the input
constexpr std::size_t kKeysRemembered = 64;

}  // namespace

InputOrder::InputOrder(WebKitWebView* view, WebKitUserContentManager* content)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
    // Moves and wheel turns pass at once but wait behind held input, so a
    // drag or a scroll made after a held press comes after it.
    for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                               "motion-notify-event", "scroll-event"})
        g_signal_connect(view_, signal, G_CALLBACK(&InputOrder::on_event), this);
    // Registering these names lets the page post the two reports; each message that arrives counts
    // as one event taken.
    webkit_user_content_manager_register_script_message_handler(content_, "pellorinKeyTaken");
    webkit_user_content_manager_register_script_message_handler(content_, "pellorinPressTaken");
    g_signal_connect(content_, "script-message-received::pellorinKeyTaken", G_CALLBACK(&InputOrder::on_key_taken),
                     this);
    g_signal_connect(content_, "script-message-received::pellorinPressTaken",
                     G_CALLBACK(&InputOrder::on_press_taken), this);
}

// The timer stops first and the handlers go before the held events are freed and the objects
// unreffed, so no callback reaches a half-destroyed object.
InputOrder::~InputOrder() {
    stop_limit();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    for (GdkEvent* event : held_) gdk_event_free(event);
    g_object_unref(content_);
    g_object_unref(view_);
}

void InputOrder::page_reset() {
    keys_taken_ = keys_passed_;
    presses_taken_ = presses_passed_;
    // Each released event goes through pass_on, which raises the passed counts again, so taken is
    // reset after every round. Example: with a key then a press held, the key passes and
    // keys_passed becomes 3 against keys_taken 2, so the press stops; the next round sets
    // keys_taken to 3 and the press goes.
    while (!held_.empty()) {
        release_held();
        keys_taken_ = keys_passed_;
        presses_taken_ = presses_passed_;
    }
}

InputOrder::Kind InputOrder::kind_of(const GdkEvent* event) {
    switch (event->type) {
        case GDK_KEY_PRESS: return Kind::Key;
        case GDK_BUTTON_PRESS: return Kind::Press;  // a double press comes as a second GDK_BUTTON_PRESS too
        default: return Kind::Other;
    }
}

// A key waits on unreported presses and a press waits on unreported keys; events of the same kind
// are never checked against each other.
bool InputOrder::may_pass(Kind kind) const {
    switch (kind) {
        case Kind::Key: return presses_taken_ >= presses_passed_;
        case Kind::Press: return keys_taken_ >= keys_passed_;
        case Kind::Other: return true;
    }
    return true;
}

bool InputOrder::handed_back(const GdkEvent* event) {
    if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return false;
    // A press comes back only once the page has taken it; a new press of the
    // same key in the same millisecond (keys sent by a program) has not been.
    const auto seen = std::find_if(keys_seen_.begin(), keys_seen_.end(), [&](const KeySeen& key) {
        // For a press, index < keys_taken_ means the page has reported that press taken: the first
        // press passed has index 0 and matches once keys_taken_ is 1.
        return key.type == event->type && key.time == event->key.time &&
               key.keycode == event->key.hardware_keycode && (key.type != GDK_KEY_PRESS || key.index < keys_taken_);
    });
    if (seen == keys_seen_.end()) return false;
    keys_seen_.erase(seen);  // each comes back once at most
    return true;
}

void InputOrder::pass_on(GdkEvent* event) {
    if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
        // The index is keys_passed_ before it goes up: a press's own position, or for a release
        // the number of presses passed before it. Only the newest kKeysRemembered are kept.
        keys_seen_.push_back({event->type, event->key.time, event->key.hardware_keycode, keys_passed_});
        if (keys_seen_.size() > kKeysRemembered) keys_seen_.pop_front();
    }
    const Kind kind = kind_of(event);
    if (kind == Kind::Key) ++keys_passed_;
    if (kind == Kind::Press) ++presses_passed_;
}

gboolean InputOrder::on_event(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
    auto* self = static_cast<InputOrder*>(self_ptr);
    // gtk_widget_event in release_held comes back through this handler; replaying_ lets those
    // events reach the view without being counted twice or held again.
    if (self->replaying_ > 0 || self->handed_back(event)) return FALSE;
    // Once anything is held, every later event, moves included, queues behind it so order is kept.
    if (self->held_.empty() && self->may_pass(kind_of(event))) {
        self->pass_on(event);
        return FALSE;
    }
    // The event is copied because GDK owns it only for this call; TRUE keeps it from the view for
    // now. The timer starts with the first held event only.
    self->held_.push_back(gdk_event_copy(event));
    if (self->limit_source_ == 0) self->restart_limit();
    return TRUE;
}

void InputOrder::on_key_taken(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self_ptr) {
    auto* self = static_cast<InputOrder*>(self_ptr);
    // min keeps taken from going past passed, for example when a report comes for an event that
    // page_reset already counted as taken.
    self->keys_taken_ = std::min(self->keys_taken_ + 1, self->keys_passed_);
    // Any report counts as progress, so the limit starts over while something is still held.
    if (!self->held_.empty()) self->restart_limit();
    self->release_held();
}

void InputOrder::on_press_taken(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self_ptr) {
    auto* self = static_cast<InputOrder*>(self_ptr);
    self->presses_taken_ = std::min(self->presses_taken_ + 1, self->presses_passed_);
    if (!self->held_.empty()) self->restart_limit();
    self->release_held();
}

void InputOrder::release_held() {
    while (!held_.empty() && may_pass(kind_of(held_.front()))) {
        GdkEvent* event = held_.front();
        held_.pop_front();
        pass_on(event);
        // pass_on has counted the event before it is replayed, and replaying_ marks the re-entry
        // into on_event.
        ++replaying_;
        gtk_widget_event(GTK_WIDGET(view_), event);
        --replaying_;
        gdk_event_free(event);
    }
    if (held_.empty()) stop_limit();
}

gboolean InputOrder::on_limit(gpointer self_ptr) {
    auto* self = static_cast<InputOrder*>(self_ptr);
    // The source ends when this returns G_SOURCE_REMOVE; clearing the id first keeps stop_limit,
    // reached through page_reset, from removing it again.
    self->limit_source_ = 0;
    std::cerr << "the page took no input for " << kLimitMs << " ms: " << self->held_.size()
              << " held input events passed on" << std::endl;
    self->page_reset();
    return G_SOURCE_REMOVE;
}

void InputOrder::restart_limit() {
    stop_limit();
    limit_source_ = g_timeout_add(kLimitMs, &InputOrder::on_limit, this);
}

void InputOrder::stop_limit() {
    if (limit_source_ != 0) g_source_remove(limit_source_);
    limit_source_ = 0;
}

}  // namespace pellorin::shell
