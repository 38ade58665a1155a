// The loopback test host: runs the back end as the desktop program does and
// serves it on 127.0.0.1 for tests and browser tests.
//
//   pellorin-testhost --port N      (0 picks a free port)
//   POST /invoke/<command>  body: the argument object (empty = none), application/json
//        -> 200 {"ok": result} or {"error": "text"}; 400 when the body is not JSON or
//           nested deeper than the JSON limit
//   GET  /events            Server-Sent Events, one per emitted event, in emit order
//   the embedded pages with their bridge, and the test endpoints: testhost/page_bridge.hpp
// Every request goes through testhost/http_guard.hpp (Host and Origin checks,
// JSON-only POSTs, the body limit, the thread pool and the event stream cap).
//
// The first line on standard output is "listening on http://127.0.0.1:PORT".

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "app/backend.hpp"
#include "app/logging_commands.hpp"
#include "core/malloc_arenas.hpp"
#include "json/record.hpp"
#include "testhost/event_hub.hpp"
#include "testhost/http_guard.hpp"
#include "testhost/page_bridge.hpp"

namespace {

using pellorin::app::Json;

std::atomic<int> g_exit_code{-1};

class TesthostHandle : public pellorin::AppHandle {
public:
    explicit TesthostHandle(pellorin::testhost::EventHub& hub) : hub_(hub) {}
    void emit(const std::string& event, const Json& payload) override {
        hub_.publish(event, pellorin::json::dump_compact(payload));
        if (auto* pages = pages_.load()) pages->emit(event, payload);
    }
    void attach(pellorin::testhost::PageBridge* pages) { pages_ = pages; }
    // The main thread ends the process once the answer has gone out.
    void exit(int code) override { g_exit_code = code; }

private:
    pellorin::testhost::EventHub& hub_;
    std::atomic<pellorin::testhost::PageBridge*> pages_{nullptr};
};

int parse_port(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--port") return std::atoi(argv[i + 1]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pellorin::limit_malloc_arenas();
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP end the host with exit code 0 as close_app
    // does. Blocked here, before any thread starts, so that every thread
    // inherits the mask and only the waiting thread below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::filesystem::path working_dir;
    std::error_code ec;
    working_dir = std::filesystem::current_path(ec);
    if (ec) working_dir = ".";

    pellorin::testhost::EventHub hub;
    auto handle = std::make_shared<TesthostHandle>(hub);
    std::unique_ptr<pellorin::app::Backend> backend;
    try {
        backend = std::make_unique<pellorin::app::Backend>(handle, working_dir);
    } catch (const pellorin::app::StartupError& e) {
        std::cerr << e.what() << std::endl;
        return 101;
    }

    // A signal that came during start-up waits, blocked, until here.
    std::thread([stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        g_exit_code = 0;
    }).detach();

    pellorin::testhost::PageBridge pages(*backend, [](int code) { g_exit_code = code; });
    handle->attach(&pages);

    httplib::Server server;
    // httplib queues at most 5 connections that wait to be accepted; browser
    // tests open many at once while a loaded machine keeps the host from
    // accepting them, so the queue is made as long as the system allows.
    int listening_socket = -1;
    server.set_socket_options([&listening_socket](socket_t sock) {
        httplib::default_socket_options(sock);
        listening_socket = sock;
    });
    int port = 0;
    pellorin::testhost::RequestGuard guard(port);
    guard.install(server);

    server.Post(R"(/invoke/([^/]+))", guard.post([&](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        Json args = Json::object();
        if (!req.body.empty()) {
            std::optional<Json> parsed;
            try {
                parsed = pellorin::json::parse_value_text(req.body);
            } catch (const pellorin::json::ReadError& e) {
                res.status = 400;
                const std::string text = std::string("request body refused: ") + e.what();
                res.set_content(pellorin::json::dump_compact(Json{{"error", text}}), "application/json");
                return;
            }
            if (!parsed) {
                res.status = 400;
                res.set_content(pellorin::json::dump_compact(Json{{"error", "request body is not JSON"}}),
                                "application/json");
                return;
            }
            args = std::move(*parsed);
        }
        std::promise<pellorin::app::Answer> answer;
        auto future = answer.get_future();
        Json body;
        if (backend->dispatch(name, std::move(args), [&answer](pellorin::app::Answer a) { answer.set_value(std::move(a)); })) {
            auto a = future.get();
            body = a.ok ? Json{{"ok", std::move(a.value)}} : Json{{"error", std::move(a.value)}};
        } else {
            body = Json{{"error", pellorin::app::Backend::not_found_text(name)}};
        }
        try {
            res.set_content(pellorin::json::dump_compact(body), "application/json");
        } catch (const pellorin::json::NestingError& e) {
            res.set_content(pellorin::json::dump_compact(Json{{"error", std::string("answer refused: ") + e.what()}}),
                            "application/json");
        }
    }));

    server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        if (!guard.streams().try_open()) return pellorin::testhost::refuse_stream(res);
        auto sub = hub.subscribe();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub](std::size_t, httplib::DataSink& sink) {
                auto frame = pellorin::testhost::EventHub::next(*sub, std::chrono::milliseconds(5000));
                std::string out = frame ? *frame : std::string(": keep-alive\n\n");
                return sink.write(out.data(), out.size());
            },
            [&hub, &guard, sub](bool) {
                hub.unsubscribe(sub);
                guard.streams().close();
            });
    });

    pages.mount(server, guard);

    int wanted = parse_port(argc, argv);
    if (wanted == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", wanted)) {
        port = wanted;
    }
    if (port <= 0 || ::listen(listening_socket, SOMAXCONN) != 0) {
        std::cerr << "cannot listen on 127.0.0.1" << std::endl;
        return 1;
    }
    backend->start_background_tasks();
    std::thread serving([&] { server.listen_after_bind(); });
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    while (g_exit_code < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loggers are closed however the host ends: close_app did so already,
    // a stop signal or a main window closed with no page to ask did not.
    pellorin::app::close_all_loggers(backend->state());
    // Give the close_app answer a moment to leave, then end without unwinding the back end's tasks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(g_exit_code);
}
