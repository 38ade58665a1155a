// The event hub: frames in publish order; a numbered hub (a page's stream)
// tells how far a stream has come, the plain one (GET /events) stays as it
// always was.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testhost/event_hub.hpp"

namespace {

using pellorin::testhost::EventHub;

std::vector<std::string> frames_of(EventHub::Subscription& sub) {
    std::vector<std::string> frames;
    while (auto frame = EventHub::next(sub, std::chrono::milliseconds(0))) frames.push_back(*frame);
    return frames;
}

TEST(EventHub, ANumberedStreamOpensWithTheIdReachedAndNumbersEachFrame) {
    EventHub hub(true);
    hub.publish("pellorin", "1");  // before the stream opened: counted, not sent
    hub.publish("pellorin", "2");
    const auto sub = hub.subscribe();
    hub.publish("pellorin", "3");
    hub.publish("pellorin-close", "null");
    EXPECT_EQ(frames_of(*sub), (std::vector<std::string>{
                                   "id: 2\nevent: start\ndata: null\n\n",
                                   "id: 3\nevent: pellorin\ndata: 3\n\n",
                                   "id: 4\nevent: pellorin-close\ndata: null\n\n",
                               }));
    EXPECT_EQ(hub.published(), 4u);
}

TEST(EventHub, APlainStreamCarriesOnlyTheEvents) {
    EventHub hub;
    hub.publish("scan", "0");
    const auto sub = hub.subscribe();
    hub.publish("scan", "{\"a\":1}");
    EXPECT_EQ(frames_of(*sub), (std::vector<std::string>{"event: scan\ndata: {\"a\":1}\n\n"}));
}

}  // namespace
