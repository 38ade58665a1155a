#pragma once
// Keeps a web view's key presses and button presses in the order the user
// made them. WebKit hands keys and mouse events to the page through two
// queues of their own, each waiting for the page to take the one before: a
// busy page can take a click before keys typed earlier, and those keys then
// land in the field the click focused. So a key that follows unreported
// presses (or a press that follows unreported keys) is held, with everything
// after it, until the page reports it has taken what went before
// (input_order.js).

#include <cstdint>
#include <deque>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pellorin::shell {

class InputOrder {
public:
    // Watches `view` and the two reports of its page (`content` is the view's).
    InputOrder(WebKitWebView* view, WebKitUserContentManager* content);
    ~InputOrder();
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;

    // A new page (or none): nothing passed on before will be reported.
    void page_reset();

private:
    enum class Kind { Key, Press, Other };

    static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer self_ptr);
    static void on_key_taken(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self_ptr);
    static void on_press_taken(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self_ptr);
    static gboolean on_limit(gpointer self_ptr);

    static Kind kind_of(const GdkEvent* event);
    bool may_pass(Kind kind) const;
    void pass_on(GdkEvent* event);  // counts it and records it as ours
    bool handed_back(const GdkEvent* event);  // a key WebKit gives back to GTK, unused
    void release_held();
    void restart_limit();
    void stop_limit();

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    std::uint64_t keys_passed_ = 0, keys_taken_ = 0;
    std::uint64_t presses_passed_ = 0, presses_taken_ = 0;
    std::deque<GdkEvent*> held_;
    // The last key events passed on: WebKit hands a key the page did not use
    // back to GTK, and that one comes through again. It is neither counted
    // nor held.
    struct KeySeen {
        GdkEventType type;
        guint32 time;
        guint16 keycode;
        std::uint64_t index;  // of a press, among the presses passed on
    };
    std::deque<KeySeen> keys_seen_;
    int replaying_ = 0;
    guint limit_source_ = 0;
};

}  // namespace pellorin::shell
