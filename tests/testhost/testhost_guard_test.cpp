// The test host's guard on every endpoint family, the argument errors that
// quote only a short part of a huge value, and the memory a large request
// gives back.

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

#include "support/testhost_process.hpp"

namespace pellorin {
namespace {

using testing::TesthostProcess;
using namespace std::chrono_literals;

struct Endpoint {
    const char* method;
    std::string path;
};

// One of each family: commands, page calls, window closing, the test hooks,
// event streams and pages.
const Endpoint kEndpoints[] = {
    {"POST", "/invoke/is_auto_save_enabled"},
    {"POST", "/__pellorin/call?label=main"},
    {"POST", "/__pellorin/closed?label=main"},
    {"POST", "/__test/answers"},
    {"POST", "/__test/close/main"},
    {"GET", "/events"},
    {"GET", "/__pellorin/events?label=main"},
    {"GET", "/__pellorin/bridge.js"},
    {"GET", "/__test/calls"},
    {"GET", "/__test/windows"},
    {"GET", "/index.html"},
};

httplib::Result send(httplib::Client& client, const Endpoint& endpoint, const std::string& origin,
                     const std::string& content_type = "application/json") {
    const httplib::Headers headers{{"Origin", origin}};
    if (std::string(endpoint.method) == "GET") return client.Get(endpoint.path, headers);
    return client.Post(endpoint.path, headers, "[]", content_type);
}

TEST(TesthostGuard, EveryEndpointFamilyRefusesForeignAndNearlyOwnOrigins) {
    TesthostProcess host;
    const std::string port = std::to_string(host.port());
    const std::string own = "http://127.0.0.1:" + port;
    httplib::Client client("127.0.0.1", host.port());
    client.set_read_timeout(30s);  // an unguarded event stream would stay open: fail, not hang

    // Foreign, and one character longer than either of the host's own names.
    const std::string refused[] = {"http://evil.example", own + "0", own + "/", "http://localhost:" + port + "1",
                                   "http://127.0.0.1:" + port.substr(0, port.size() - 1)};
    for (const auto& endpoint : kEndpoints) {
        for (const auto& origin : refused) {
            SCOPED_TRACE(std::string(endpoint.method) + " " + endpoint.path + " from " + origin);
            auto res = send(client, endpoint, origin);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403);
            EXPECT_EQ(res->body, "forbidden origin");
        }
        if (std::string(endpoint.method) != "POST") continue;
        SCOPED_TRACE(endpoint.path);
        auto plain = send(client, endpoint, own, "text/plain");
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->status, 415);
        EXPECT_EQ(plain->body, "a POST body must be application/json");
    }
    // The host's own origin still gets through.
    auto mine = client.Post("/invoke/is_auto_save_enabled", {{"Origin", own}}, "", "application/json");
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->body, R"({"ok":true})");
}

TEST(TesthostGuard, ArgumentErrorsQuoteOnlyTheStartOfAHugeValue) {
    TesthostProcess host;
    const std::string huge(10u << 20, 'a');
    struct Row {
        std::string command, body, answer;
    };
    const Row rows[] = {
        {"set_auto_save_enabled", R"({"enabled":")" + huge + R"("})",
         "invalid args `enabled` for command `set_auto_save_enabled`: invalid type: string \"" + std::string(64, 'a') +
             "\"... (10485760 bytes), expected a boolean"},
        {"export_log_data", R"({"sourceFilePath":"a","targetFilePath":"b","targetFormat":")" + huge + R"("})",
         "invalid args `targetFormat` for command `export_log_data`: unknown variant `" + std::string(64, 'a') +
             "... (10485760 bytes)`, expected one of `Csv`, `TabDelimited`, `FixedWidth`, `Json`"},
        // Short values are quoted whole, as before.
        {"set_auto_save_enabled", R"({"enabled":"yes"})",
         "invalid args `enabled` for command `set_auto_save_enabled`: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        auto res = host.invoke(row.command, row.body);
        ASSERT_TRUE(res.body.contains("error")) << res.body.dump().substr(0, 300);
        EXPECT_EQ(res.body["error"].get<std::string>().substr(0, 300), row.answer.substr(0, 300));
        EXPECT_LT(res.body["error"].get<std::string>().size(), 400u);
    }
}

// Resident memory of a process in bytes.
std::size_t resident_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST(TesthostGuard, MemoryOfLargeBodiesIsGivenBackAfterTheirRequests) {
    TesthostProcess host;
    // A body near the limit that parses into many small pieces, as a large workspace does.
    std::string body = R"({"enabled":[)";
    while (body.size() < (32u << 20)) body += R"({"name":"register","value":12345},)";
    body += "{}]}";
    const std::size_t before = resident_bytes(host.pid());
    ASSERT_GT(before, 0u);

    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i)
        senders.emplace_back([&] {
            httplib::Client client("127.0.0.1", host.port());
            // A limit for a hang only: a machine busy with other work has
            // taken over a minute to read and refuse the two bodies.
            client.set_read_timeout(600s);
            auto res = client.Post("/invoke/set_auto_save_enabled", body, "application/json");
            EXPECT_TRUE(res && res->body.find("invalid type: sequence") != std::string::npos);
        });
    for (auto& sender : senders) sender.join();

    // Two bodies of 32 MB were held at once; well under one of them stays
    // (given back a moment after the requests: waited for, up to a bound).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (resident_bytes(host.pid()) >= before + (16u << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_LT(resident_bytes(host.pid()), before + (16u << 20));
}

}  // namespace
}  // namespace pellorin
