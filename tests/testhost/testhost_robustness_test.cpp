// The test host under hostile or heavy use: deep bodies, saves that could not
// be loaded back, foreign origins and plain-text bodies, oversized bodies,
// many open event streams, keep-alive answers that must not wait on
// Nagle's algorithm, and a burst of connections to a host that is busy.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/text.hpp"
#include "support/testhost_process.hpp"
#include "../workspace_service/workspace_fixture.hpp"

namespace pellorin {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::TesthostProcess;

// A plain TCP connection to the host, for requests no HTTP client would make.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    int local_port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? ntohs(address.sin_port) : -1;
    }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // What has arrived within the wait, up to the first blank line when head_only.
    std::string receive(std::chrono::milliseconds wait, bool head_only = true) {
        return receive_until(wait, head_only ? "\r\n\r\n" : "");
    }
    // What has arrived within the wait, stopping once `until` (when not empty) has.
    std::string receive_until(std::chrono::milliseconds wait, const std::string& until) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (until.empty() || got.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

httplib::Headers origin(const std::string& value) { return {{"Origin", value}}; }

// A copy of the host process's end of one of our connections (the socket
// whose peer is our local port), or -1.
int host_end_of(int host_pid, int our_port) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, host_pid, 0));
    if (pidfd < 0) return -1;
    int found = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(host_pid) + "/fd")) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
        if (fd < 0) continue;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == our_port) {
            found = fd;
            break;
        }
        ::close(fd);
    }
    ::close(pidfd);
    return found;
}

TEST(TesthostRobustness, DeepNestingIsRefusedWithItsReasonAndTheHostCarriesOn) {
    TesthostProcess host;
    for (std::size_t levels : {129u, 20'000u, 1'000'000u}) {
        SCOPED_TRACE(levels);
        const std::string body = std::string(levels, '[') + std::string(levels, ']');
        auto refused = host.invoke("is_auto_save_enabled", body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body.dump(),
                  R"({"error":"request body refused: JSON nested deeper than 128 levels at line 1 column 129"})");
    }
    // Deep, but within the limit: the command reads its argument as usual.
    std::string deep_arg = R"({"sessionId":)" + std::string(127, '[') + std::string(127, ']') + "}";
    auto answered = host.invoke("stop_monitoring", deep_arg);
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body["error"].get<std::string>().rfind("invalid args `sessionId` for command `stop_monitoring`: ", 0), 0u)
        << answered.body.dump();

    // The bridge transport of the pages is held to the same limit.
    httplib::Client client("127.0.0.1", host.port());
    auto call = client.Post("/__pellorin/call?label=main",
                            R"({"op":"invoke","args":)" + std::string(200, '[') + std::string(200, ']') + "}",
                            "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 400);
    EXPECT_EQ(Json::parse(call->body)["error"], "malformed host call: JSON nested deeper than 128 levels at line 1 column 150");

    EXPECT_EQ(host.invoke("is_auto_save_enabled").body.dump(), R"({"ok":true})");
}

TEST(TesthostRobustness, NothingIsSavedThatCouldNotBeLoadedBack) {
    TesthostProcess host;
    auto workspace_with_form_state = [](std::size_t levels) {
        Workspace w = testing::small_workspace();
        w.connections.at(0).port = 1;  // restoring it on load fails fast
        nlohmann::json state = "x";
        for (std::size_t i = 0; i < levels; ++i) state = nlohmann::json::array({std::move(state)});
        w.connections.at(0).form_state = std::move(state);
        return json::write(w);
    };
    auto save_request = [&](std::size_t levels) {
        // Built by hand: the program's own writer refuses the deeper one.
        Json fits = workspace_with_form_state(std::min<std::size_t>(levels, 124));
        std::string text = json::dump_compact(Json{{"workspace", fits}, {"filePath", "workspaces/deep.json"}});
        if (levels > 124) {
            const std::size_t at = text.find(R"("formState":)") + 12;
            text.insert(at, std::string(levels - 124, '['));
            const std::size_t opening = text.find('"', at);
            text.insert(text.find('"', opening + 1) + 1, std::string(levels - 124, ']'));
        }
        return text;
    };
    // The request holds the form state at the same depth as the file would: a
    // form state of 125 levels puts both at 129, and the request is refused.
    auto refused = host.invoke("save_workspace", save_request(125));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"].get<std::string>().rfind("request body refused: JSON nested deeper than 128 levels at line 1 column ", 0), 0u)
        << refused.body.dump();
    EXPECT_FALSE(std::filesystem::exists(host.working_dir() / "workspaces" / "deep.json"));

    // One level less is saved, and loads back whole.
    auto saved = host.invoke("save_workspace", save_request(124));
    EXPECT_TRUE(saved.body.contains("ok")) << saved.body.dump();
    auto loaded = host.invoke("load_workspace", R"({"filePath":"workspaces/deep.json"})");
    ASSERT_TRUE(loaded.body.contains("ok")) << loaded.body.dump();
    EXPECT_EQ(json::dump_compact(loaded.body["ok"]), json::dump_compact(workspace_with_form_state(124)));
}

TEST(TesthostRobustness, ForeignOriginsAndPlainTextBodiesAreRefused) {
    TesthostProcess host;
    const std::string own = "http://127.0.0.1:" + std::to_string(host.port());
    httplib::Client client("127.0.0.1", host.port());

    // A page of another site posting a "simple" request: refused, and the command never ran.
    for (const std::string& foreign : {std::string("http://evil.example"), std::string("null"),
                                       "http://127.0.0.1:" + std::to_string(host.port() + 1), "https://127.0.0.1:" + std::to_string(host.port())}) {
        SCOPED_TRACE(foreign);
        for (const char* type : {"text/plain", "application/json"}) {
            auto res = client.Post("/invoke/close_app", origin(foreign), "{}", type);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403);
            EXPECT_EQ(res->body, "forbidden origin");
        }
        auto events = client.Get("/events", origin(foreign));
        ASSERT_TRUE(events);
        EXPECT_EQ(events->status, 403);
        auto page = client.Get("/index.html", origin(foreign));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 403);
        auto call = client.Post("/__pellorin/call?label=main", origin(foreign), R"({"op":"invoke","args":{"command":"close_app"}})",
                                "application/json");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->status, 403);
    }

    // Without a JSON content type a POST is refused, whoever sends it.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "application/jsonx", ""}) {
        SCOPED_TRACE(type);
        auto res = client.Post("/invoke/close_app", origin(own), "{}", type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 415);
        EXPECT_EQ(res->body, "a POST body must be application/json");
    }
    auto multipart = client.Post("/invoke/close_app", origin(own), "{}", "multipart/form-data; boundary=x");
    ASSERT_TRUE(multipart);
    EXPECT_GE(multipart->status, 400);  // httplib itself refuses the malformed form (400)
    EXPECT_EQ(host.wait_for_exit(200), -1);  // still running

    // The host's own pages (either of its names) and clients without an Origin are served.
    for (const std::string& mine : {own, "http://localhost:" + std::to_string(host.port())}) {
        auto res = client.Post("/invoke/is_auto_save_enabled", origin(mine), "", "application/json; charset=UTF-8");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, R"({"ok":true})");
    }
    EXPECT_EQ(client.Get("/index.html", origin(own))->status, 200);
    auto closed = client.Post("/invoke/close_app", origin(own), "{}", "Application/JSON");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->body, R"({"ok":null})");
    EXPECT_EQ(host.wait_for_exit(5000), 0);
}

TEST(TesthostRobustness, ABodyOverTheLimitIsRefusedWith413) {
    TesthostProcess host;
    RawConnection raw(host.port());
    ASSERT_TRUE(raw.connected());
    const std::size_t length = (64u << 20) + 1;
    const std::string head = "POST /invoke/is_auto_save_enabled HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(host.port()) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    ASSERT_TRUE(raw.send(head));
    // The host reads the body through (so the answer is not lost to a reset), holding none of it.
    const std::string chunk(1 << 20, ' ');
    std::size_t sent = 0;
    while (sent < length) {
        const std::size_t n = std::min(chunk.size(), length - sent);
        ASSERT_TRUE(raw.send(std::string_view(chunk).substr(0, n)));
        sent += n;
    }
    const std::string answer = raw.receive_until(10s, "bytes)");
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("request body too large (at most 67108864 bytes)"), std::string::npos) << answer;

    // A body without a length (chunked) is refused before it is read.
    RawConnection chunked(host.port());
    ASSERT_TRUE(chunked.send("POST /invoke/is_auto_save_enabled HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(host.port()) +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"));
    EXPECT_EQ(chunked.receive(5s).rfind("HTTP/1.1 411 ", 0), 0u);

    EXPECT_EQ(host.invoke("is_auto_save_enabled").body.dump(), R"({"ok":true})");
}

TEST(TesthostRobustness, ManyOpenEventStreamsLeaveCommandsAnswering) {
    TesthostProcess host;
    const std::string request_head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> streams;
    std::size_t open = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        auto stream = std::make_unique<RawConnection>(host.port());
        ASSERT_TRUE(stream->connected());
        ASSERT_TRUE(stream->send(std::string(i % 2 ? "GET /events" : "GET /__pellorin/events?label=w" + std::to_string(i)) + request_head));
        const std::string head = stream->receive(10s);
        if (head.rfind("HTTP/1.1 200 ", 0) == 0) ++open;
        else if (head.rfind("HTTP/1.1 503 ", 0) == 0) ++refused;
        streams.push_back(std::move(stream));
    }
    // At most 256 streams are served at once; the rest are told so at once.
    EXPECT_EQ(open, 256u);
    EXPECT_EQ(refused, 44u);

    // Commands still answer promptly, on connections of their own and over keep-alive.
    httplib::Client client("127.0.0.1", host.port());
    client.set_keep_alive(true);
    for (int i = 0; i < 20; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto res = client.Post("/invoke/is_auto_save_enabled", "", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, R"({"ok":true})");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 32; ++i)
        callers.emplace_back([&] {
            if (host.invoke("is_auto_save_enabled").body.dump() == R"({"ok":true})") ++answered;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), 32);

    // Events still reach the open streams.
    auto& events = *streams.at(1);  // GET /events
    host.invoke("start_monitoring",
                R"({"config":{"session_id":"s","ip":"127.0.0.1","port":1,"device_id":1,"reg_type":"coils",)"
                R"("start_address":0,"count":1,"interval_ms":100,"address_offset":0}})");
    std::string received;
    received = events.receive_until(10s, "event: monitoring-update");
    EXPECT_NE(received.find("event: monitoring-update"), std::string::npos);
    host.invoke("kill_monitoring");

    streams.clear();  // closed: their threads are given back
    EXPECT_EQ(host.invoke("is_auto_save_enabled").body.dump(), R"({"ok":true})");
}

TEST(TesthostRobustness, KeepAliveAnswersAreNotHeldBack) {
    TesthostProcess host;
    RawConnection connection(host.port());
    ASSERT_TRUE(connection.connected());
    const std::string request = "POST /invoke/is_auto_save_enabled HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(host.port()) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    // Answers on one kept-alive connection, each whole, one per request.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connection.send(request));
        const auto answer = connection.receive_until(30s, R"({"ok":true})");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Keep-Alive"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    // Nagle's algorithm against the browser's delayed acknowledgement held
    // every such answer about 40 ms: the host's end must not use it (the
    // figure itself is the benchmarks' business).
    const int host_end = host_end_of(host.pid(), connection.local_port());
    ASSERT_GE(host_end, 0) << "the host's end of the connection was not found";
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    EXPECT_EQ(::getsockopt(host_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    ::close(host_end);
    EXPECT_EQ(nodelay, 1);
}

// Browser tests on a loaded machine open many connections while the host is
// slow to accept them: they wait in the kernel's queue instead of being
// dropped or reset.
TEST(TesthostRobustness, ABurstOfConnectionsWaitsForABusyHost) {
    TesthostProcess host;
    // A stopped host accepts nothing: every connection has to wait in the queue.
    ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{host.pid()};

    std::vector<pollfd> pending;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(host.port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pending.push_back({fd, POLLOUT, 0});
    }
    std::vector<int> connected;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        if (::poll(pending.data(), pending.size(), 100) <= 0) continue;
        std::erase_if(pending, [&](const pollfd& entry) {
            if (!(entry.revents & (POLLOUT | POLLERR | POLLHUP))) return false;
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0) connected.push_back(entry.fd);
            else ::close(entry.fd);
            return true;
        });
    }
    for (const auto& entry : pending) ::close(entry.fd);
    EXPECT_EQ(connected.size(), 200u) << pending.size() << " still waiting to connect";

    // Once running again it serves the queue and goes on answering.
    ::kill(host.pid(), SIGCONT);
    for (int fd : connected) ::close(fd);
    EXPECT_EQ(host.invoke("is_auto_save_enabled").body.dump(), R"({"ok":true})");
}

}  // namespace
}  // namespace pellorin
