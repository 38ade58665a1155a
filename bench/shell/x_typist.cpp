// A person's hand for the window benchmark: takes a plan of pointer moves,
// clicks and key presses from standard input, one a line, and sends each as
// real input through the X server (XTest) at its moment, measured from the
// plan's start:
//   MS move X Y     the pointer to (X, Y) of the screen
//   MS click X Y    the pointer there and a click of the left button
//   MS key NAME     a press and release of the key with that X keysym name
// The plan is read whole first, so that no read delays a step. For each step
// it prints "sent INDEX EPOCH_MS": the wall clock just before it was sent,
// the clock a page's `performance.timeOrigin + performance.now()` follows.
//
// usage: pellorin_x_typist < PLAN

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <time.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
    long at_ms = 0;
    std::string what;
    std::string key;
    int x = 0;
    int y = 0;
};

double epoch_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Sleeps until `ms` after `start` on the monotonic clock: a late wake-up
// delays this step only, not the ones after it.
void sleep_until(const timespec& start, long ms) {
    timespec at = start;
    at.tv_sec += ms / 1000;
    at.tv_nsec += (ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

}  // namespace

int main() {
    std::vector<Step> plan;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        Step step;
        if (!(words >> step.at_ms >> step.what)) continue;
        const bool read = step.what == "key" ? bool(words >> step.key) : bool(words >> step.x >> step.y);
        if (!read || (step.what != "key" && step.what != "move" && step.what != "click")) {
            std::cerr << "unreadable step: " << line << "\n";
            return 2;
        }
        plan.push_back(step);
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::cerr << "no display\n";
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (size_t i = 0; i < plan.size(); ++i) {
        const Step& step = plan[i];
        sleep_until(start, step.at_ms);
        const double sent = epoch_ms();
        if (step.what == "key") {
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(step.key.c_str()));
            if (code == 0) {
                std::cerr << "no key for " << step.key << "\n";
                return 2;
            }
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        } else {
            XTestFakeMotionEvent(display, -1, step.x, step.y, CurrentTime);
            if (step.what == "click") {
                XTestFakeButtonEvent(display, 1, True, CurrentTime);
                XTestFakeButtonEvent(display, 1, False, CurrentTime);
            }
        }
        XSync(display, False);
        std::printf("sent %zu %.3f\n", i, sent);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
