/*
 * Runs a Modbus TCP device on the loopback interface: the constructor binds and listens, then an
 * acceptor thread starts one serving thread per connection. Each serving thread reads whole
 * request frames, records them and gets a Response from answer(), which builds the reply from the
 * unit's tables through reply_pdu, then applies the latest matching fault and then the hook.
 * Tables, faults, the hook, recorded requests and the connection list share mutex_. The single
 * byte the destructor writes to the wake pipe is never read, so every later poll on its read end,
 * in any thread, sees it and stops.
 */
#include "support/fake_device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pellorin::testing {

// Each table spans the whole 16-bit address space, so any address a request carries indexes it
// directly; a unit's Tables is made on first use by tables().
struct FakeDevice::Tables {
    std::vector<bool> coils = std::vector<bool>(65536);
    std::vector<bool> discrete_inputs = std::vector<bool>(65536);
    std::vector<std::uint16_t> holding_registers = std::vector<std::uint16_t>(65536);
    std::vector<std::uint16_t> input_registers = std::vector<std::uint16_t>(65536);
};

namespace {

std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Throws before writing anything when the values would run past the table end: address 65530 with
// 10 values throws, with 6 values it fills 65530 to 65535.
template <typename T>
void store(std::vector<T>& table, std::uint16_t address, const std::vector<T>& values) {
    if (address + values.size() > table.size()) throw std::out_of_range("fake device table overrun");
    std::copy(values.begin(), values.end(), table.begin() + address);
}

// The standard device behaviour, except that writes accept any quantity
// their byte count covers, so a test sees the client's own frame limit.
std::vector<std::uint8_t> reply_pdu(FakeDevice::Tables& tables, std::span<const std::uint8_t> pdu) {
    // With no function code to echo, an empty PDU gets exception 1 under function byte 0x80.
    if (pdu.empty()) return {0x80, 1};
    const std::uint8_t function = pdu[0];
    auto exception = [&](std::uint8_t code) { return std::vector<std::uint8_t>{std::uint8_t(function | 0x80), code}; };
    // Adds in size_t so address plus count cannot wrap at 16 bits: address 65535 with count 2
    // gives 65537 and is refused with exception 2.
    auto fits = [](std::size_t address, std::size_t count) { return address + count <= 65536; };

    switch (function) {
        case 1: case 2: case 3: case 4: {
            if (pdu.size() != 5) return exception(3);
            const std::uint16_t address = get_u16(pdu, 1), count = get_u16(pdu, 3);
            const bool bits = function <= 2;
            // Quantity limits: 1 to 2000 bits for coils and discrete inputs, 1 to 125 registers.
            if (count == 0 || count > (bits ? 2000 : 125)) return exception(3);
            if (!fits(address, count)) return exception(2);
            std::vector<std::uint8_t> out{function};
            if (bits) {
                const auto& table = function == 1 ? tables.coils : tables.discrete_inputs;
                // Packs bits least significant first: count 10 gives byte count 2, and bit i goes
                // to byte i/8 at bit i%8, so the coil at address+9 is bit 1 of the second data
                // byte.
                out.push_back(static_cast<std::uint8_t>((count + 7) / 8));
                out.resize(2 + (count + 7) / 8, 0);
                for (std::size_t i = 0; i < count; ++i)
                    if (table[address + i]) out[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            } else {
                const auto& table = function == 3 ? tables.holding_registers : tables.input_registers;
                out.push_back(static_cast<std::uint8_t>(2 * count));
                for (std::size_t i = 0; i < count; ++i) put_u16(out, table[address + i]);
            }
            return out;
        }
        case 5: case 6: {
            if (pdu.size() != 5) return exception(3);
            // A 16-bit address always falls inside the 65536-entry tables, so single writes need
            // no range check.
            const std::uint16_t address = get_u16(pdu, 1), value = get_u16(pdu, 3);
            if (function == 5) {
                // Only 0xFF00 (on) and 0x0000 (off) are accepted; any other value is exception 3
                // and leaves the coil as it was.
                if (value != 0xFF00 && value != 0x0000) return exception(3);
                tables.coils[address] = value == 0xFF00;
            } else {
                tables.holding_registers[address] = value;
            }
            return {pdu.begin(), pdu.end()};
        }
        case 15: case 16: {
            if (pdu.size() < 6) return exception(3);
            const std::uint16_t address = get_u16(pdu, 1), count = get_u16(pdu, 3);
            const std::size_t byte_count = pdu[5];
            // The byte count must match the quantity: 10 coils need (10+7)/8 = 2 bytes, 3
            // registers need 6.
            const std::size_t expected = function == 15 ? (count + 7u) / 8u : 2u * count;
            // The PDU must also hold exactly that many data bytes after its 6-byte head, so the
            // loop below reads only within data.
            if (byte_count != expected || pdu.size() != 6 + byte_count) return exception(3);
            if (!fits(address, count)) return exception(2);
            const auto data = pdu.subspan(6);
            for (std::size_t i = 0; i < count; ++i) {
                if (function == 15) tables.coils[address + i] = (data[i / 8] >> (i % 8)) & 1;
                else tables.holding_registers[address + i] = get_u16(data, 2 * i);
            }
            return {pdu.begin(), pdu.begin() + 5};
        }
        default:
            return exception(1);
    }
}

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

FakeDevice::FakeDevice(std::uint16_t port) {
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) fail("pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail("socket");
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(listen_fd_, 128) != 0) fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDevice::~FakeDevice() {
    const char wake = 1;
    // The byte stays unread, so the acceptor, every serving thread and any wait_for_stop all see
    // the pipe readable and stop; the join then waits for the acceptor alone.
    [[maybe_unused]] auto written = ::write(wake_pipe_[1], &wake, 1);
    acceptor_.join();
    // The acceptor has stopped, so the list no longer grows.
    for (Connection& connection : connections_) connection.thread.join();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

// Sleeps by polling the wake pipe: true as soon as the stop byte is there, false when the pause
// ends without it.
bool FakeDevice::wait_for_stop(std::chrono::milliseconds pause) const {
    pollfd wake{wake_pipe_[0], POLLIN, 0};
    return ::poll(&wake, 1, static_cast<int>(pause.count())) > 0;
}

void FakeDevice::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one cut short by a signal, just polls again.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Counted before the connection gets its thread, so the count keeps connections that are
        // later reaped.
        ++connections_accepted_;

        std::lock_guard lock(mutex_);
        // Reap finished connections so open-per-call benchmarks stay flat.
        connections_.remove_if([](Connection& c) {
            // done is set only after serve has returned, so this join does not wait on a live
            // connection.
            if (!c.done) return false;
            c.thread.join();
            return true;
        });
        // std::list keeps each element at one address while others are added or removed, so the
        // thread may hold a reference to its own Connection.
        Connection& connection = connections_.emplace_back();
        connection.thread = std::thread([this, fd, &connection] {
            serve(fd);
            connection.done = true;
        });
    }
}

void FakeDevice::serve(int fd) {
    // Fills the span; false when the peer closed or the device stops.
    auto read_exact = [&](std::span<std::uint8_t> into) {
        while (!into.empty()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return false;
            const ssize_t got = ::recv(fd, into.data(), into.size(), 0);
            if (got <= 0) return false;
            into = into.subspan(static_cast<std::size_t>(got));
        }
        return true;
    };
    auto send_all = [&](std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
        return true;
    };

    for (;;) {
        ReceivedRequest request;
        request.frame.resize(7);
        if (!read_exact(request.frame)) break;
        const std::uint16_t length = get_u16(request.frame, 4);
        // The length field counts the unit id plus the PDU: length 6 makes a 12-byte frame (7
        // header bytes, 5 PDU bytes); length 0 leaves only the header, and the function code
        // becomes 0.
        request.frame.resize(7 + (length == 0 ? 0 : length - 1));
        if (!read_exact(std::span(request.frame).subspan(7))) break;
        request.unit_id = request.frame[6];
        request.function_code = request.frame.size() > 7 ? request.frame[7] : 0;
        // recording_ is atomic and read without the mutex; only the push takes it.
        if (recording_) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }

        const Response response = answer(request);
        // A dropped connection takes precedence over silence, and silence over delay and
        // splitting; a silent request keeps the connection open for the next one.
        if (response.drop_connection) break;
        if (response.silent) continue;
        // The delay ends early when the device stops, and the connection ends with it.
        if (response.delay.count() > 0 && wait_for_stop(response.delay)) break;
        std::span<const std::uint8_t> rest(response.frame);
        if (response.split_bytes == 0) {
            if (!send_all(rest)) break;
            continue;
        }
        bool sent = true;
        while (sent && !rest.empty()) {
            // A 13-byte frame with split_bytes 4 goes out as 4, 4, 4 and 1 bytes.
            const std::size_t chunk = std::min(response.split_bytes, rest.size());
            sent = send_all(rest.first(chunk));
            rest = rest.subspan(chunk);
            // A pause long enough for each chunk to leave as its own segment.
            if (!rest.empty() && wait_for_stop(std::chrono::milliseconds(5))) sent = false;
        }
        if (!sent) break;
    }
    ::close(fd);
}

Response FakeDevice::answer(const ReceivedRequest& request) {
    std::span<const std::uint8_t> frame(request.frame);
    std::uint16_t transaction_id = get_u16(frame, 0);
    std::uint16_t protocol_id = get_u16(frame, 2);
    Response response;
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        // The request updates the tables before faults are looked at, so a write that is answered
        // with a fault still takes effect.
        std::vector<std::uint8_t> pdu = reply_pdu(tables(request.unit_id), frame.subspan(7));
        // Searched from the back, so the rule set most recently that matches is used.
        auto rule = std::find_if(faults_.rbegin(), faults_.rend(), [&](const FaultRule& r) {
            return (!r.unit_id || *r.unit_id == request.unit_id) &&
                   (!r.function_code || *r.function_code == request.function_code);
        });
        if (rule != faults_.rend()) {
            const Fault& fault = rule->fault;
            if (fault.exception_code) pdu = {std::uint8_t(request.function_code | 0x80), *fault.exception_code};
            if (fault.wrong_transaction_id) ++transaction_id;
            if (fault.wrong_protocol_id) protocol_id = 1;
            // Only normal read replies change: their first byte is 1 to 4 and their second the
            // byte count; exception replies start at 0x81 or above and stay as they are.
            if (fault.wrong_byte_count && pdu.size() >= 2 && pdu[0] >= 1 && pdu[0] <= 4) ++pdu[1];
            response.silent = fault.silent;
            response.drop_connection = fault.drop_connection;
            response.delay = fault.delay;
            response.split_bytes = fault.split_bytes;
        }
        put_u16(response.frame, transaction_id);
        put_u16(response.frame, protocol_id);
        put_u16(response.frame, static_cast<std::uint16_t>(pdu.size() + 1));
        response.frame.push_back(request.unit_id);
        response.frame.insert(response.frame.end(), pdu.begin(), pdu.end());
        // The hook is copied under the lock and called after it is released, so a hook can call
        // the device's setters, which take mutex_ themselves.
        hook = hook_;
    }
    if (hook) hook(request, response);
    return response;
}

FakeDevice::Tables& FakeDevice::tables(std::uint8_t unit_id) {
    // A unit's tables start all zero; reads through coils() or holding_registers() create them
    // too.
    auto& slot = units_[unit_id];
    if (!slot) slot = std::make_unique<Tables>();
    return *slot;
}

void FakeDevice::set_coils(std::uint8_t unit_id, std::uint16_t address, const std::vector<bool>& states) {
    std::lock_guard lock(mutex_);
    // Through store, values running past address 65535 throw std::out_of_range and leave the table
    // unchanged.
    store(tables(unit_id).coils, address, states);
}

void FakeDevice::set_discrete_inputs(std::uint8_t unit_id, std::uint16_t address, const std::vector<bool>& states) {
    std::lock_guard lock(mutex_);
    store(tables(unit_id).discrete_inputs, address, states);
}

void FakeDevice::set_holding_registers(std::uint8_t unit_id, std::uint16_t address,
                                       const std::vector<std::uint16_t>& words) {
    std::lock_guard lock(mutex_);
    store(tables(unit_id).holding_registers, address, words);
}

void FakeDevice::set_input_registers(std::uint8_t unit_id, std::uint16_t address,
                                     const std::vector<std::uint16_t>& words) {
    std::lock_guard lock(mutex_);
    store(tables(unit_id).input_registers, address, words);
}

std::vector<bool> FakeDevice::coils(std::uint8_t unit_id, std::uint16_t address, std::uint16_t count) {
    std::lock_guard lock(mutex_);
    const auto& table = tables(unit_id).coils;
    // Clipped at the table end: address 65530 with count 10 gives 6 values; count 0 gives none.
    return {table.begin() + address, table.begin() + std::min<std::size_t>(address + count, table.size())};
}

std::vector<std::uint16_t> FakeDevice::holding_registers(std::uint8_t unit_id, std::uint16_t address,
                                                         std::uint16_t count) {
    std::lock_guard lock(mutex_);
    const auto& table = tables(unit_id).holding_registers;
    return {table.begin() + address, table.begin() + std::min<std::size_t>(address + count, table.size())};
}

void FakeDevice::set_fault(const Fault& fault, std::optional<std::uint8_t> unit_id,
                           std::optional<std::uint8_t> function_code) {
    std::lock_guard lock(mutex_);
    // Rules are appended, never replaced; clear_faults() drops them all.
    faults_.push_back({fault, unit_id, function_code});
}

void FakeDevice::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void FakeDevice::set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<ReceivedRequest> FakeDevice::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeDevice::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeDevice::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeDevice::set_recording(bool on) { recording_ = on; }

}  // namespace pellorin::testing
