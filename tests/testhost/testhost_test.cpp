/*
 * Drives one test host over loopback: an unknown command, a body that is not JSON, a foreign Host
 * header, and close_app ending the process with exit code 0.
 */
#include "support/testhost_process.hpp"

#include <httplib.h>
#include <gtest/gtest.h>

using pellorin::testing::TesthostProcess;

TEST(Testhost, AnswersCommandsOverLoopbackAndEndsOnCloseApp) {
    TesthostProcess host;

    // Names match by case, and an unknown one is still a 200 carrying the error in its body.
    auto unknown = host.invoke("Close_app");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body.dump(), R"({"error":"Command Close_app not found"})");

    auto bad_body = host.invoke("close_app", "{not json");
    EXPECT_EQ(bad_body.status, 400);

    // A foreign Host header is refused.
    httplib::Client client("127.0.0.1", host.port());
    auto foreign = client.Post("/invoke/close_app", httplib::Headers{{"Host", "evil.example:80"}}, "", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);

    auto closed = host.invoke("close_app", "{}");
    EXPECT_EQ(closed.body.dump(), R"({"ok":null})");
    EXPECT_EQ(host.wait_for_exit(5000), 0);
}
