#pragma once
// A scripted Modbus TCP device on 127.0.0.1 for tests and benchmarks. It
// serves any number of connections, keeps register tables per unit id,
// records every request frame it receives and can be told to misbehave.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pellorin::testing {

struct ReceivedRequest {
    std::vector<std::uint8_t> frame;  // the whole frame, header included
    std::uint8_t unit_id = 0;
    std::uint8_t function_code = 0;
};

// Misbehaviour for the requests a fault is set for.
struct Fault {
    std::optional<std::uint8_t> exception_code = std::nullopt;  // answer with this exception
    bool wrong_transaction_id = false;
    bool wrong_protocol_id = false;
    bool wrong_byte_count = false;  // reads: one more than the data sent
    bool silent = false;            // never answer
    bool drop_connection = false;   // close the connection instead of answering
    std::chrono::milliseconds delay{0};
    std::size_t split_bytes = 0;    // send the reply in chunks of this size, pausing between them
};

// The answer to one request, as a hook may rewrite it.
struct Response {
    std::vector<std::uint8_t> frame;
    bool silent = false;
    bool drop_connection = false;
    std::chrono::milliseconds delay{0};
    std::size_t split_bytes = 0;
};

class FakeDevice {
public:
    // Runs after the faults; may rewrite the response to anything.
    using Hook = std::function<void(const ReceivedRequest&, Response&)>;

    explicit FakeDevice(std::uint16_t port = 0);  // 0: any free port
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    std::uint16_t port() const { return port_; }

    void set_coils(std::uint8_t unit_id, std::uint16_t address, const std::vector<bool>& states);
    void set_discrete_inputs(std::uint8_t unit_id, std::uint16_t address, const std::vector<bool>& states);
    void set_holding_registers(std::uint8_t unit_id, std::uint16_t address, const std::vector<std::uint16_t>& words);
    void set_input_registers(std::uint8_t unit_id, std::uint16_t address, const std::vector<std::uint16_t>& words);
    std::vector<bool> coils(std::uint8_t unit_id, std::uint16_t address, std::uint16_t count);
    std::vector<std::uint16_t> holding_registers(std::uint8_t unit_id, std::uint16_t address, std::uint16_t count);

    // The latest fault set for a request's unit id and function code wins;
    // an empty unit id or function code matches every one.
    void set_fault(const Fault& fault, std::optional<std::uint8_t> unit_id = std::nullopt,
                   std::optional<std::uint8_t> function_code = std::nullopt);
    void clear_faults();
    void set_hook(Hook hook);

    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();
    void set_recording(bool on);  // benchmarks switch it off
    std::size_t connections_accepted() const { return connections_accepted_; }

    struct Tables;  // one unit id's coils, inputs and registers

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    struct FaultRule {
        Fault fault;
        std::optional<std::uint8_t> unit_id, function_code;
    };

    void accept_loop();
    void serve(int fd);
    Response answer(const ReceivedRequest& request);
    bool wait_for_stop(std::chrono::milliseconds pause) const;  // true when stopping
    Tables& tables(std::uint8_t unit_id);  // needs mutex_

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_accepted_{0};
    std::atomic<bool> recording_{true};

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::uint8_t, std::unique_ptr<Tables>> units_;
    std::vector<FaultRule> faults_;
    Hook hook_;
    std::vector<ReceivedRequest> requests_;
    std::list<Connection> connections_;

    std::thread acceptor_;
};

}  // namespace pellorin::testing
