/*
 * Opens and drives a Modbus TCP connection over a POSIX socket, with optional time limits on
 * connect, send and receive. Transport::open resolves the host and tries each address through
 * connect_to and connect_within until one connects. Each read or write method builds a Request,
 * and exchange frames it and sends it whole with send_all. exchange then reads the 7-byte header
 * and the body with receive_exact under one deadline before parse_reply unpacks them. Any failure
 * that leaves the byte stream out of step with the requests sets broken_, and needs_reopen reports
 * it so that the connection can be replaced.
 */
#include "modbus/modbus_client.hpp"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace pellorin::modbus {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Gives messages such as "connection timeout: no reply within 3000 ms".
std::string timeout_text(const char* what, milliseconds limit) {
    return std::string("connection timeout: ") + what + " within " + std::to_string(limit.count()) + " ms";
}

// Milliseconds left for poll(), -1 for no deadline.
int poll_timeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    // Rounding up turns 0.4 ms left into a 1 ms wait instead of 0, so poll does not return early
    // and spin. The cap keeps the value within int. A deadline already passed gives 0, a poll that
    // returns at once.
    const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for the events; false on timeout, errno set on failure (-1 result).
int wait_for(int fd, short events, std::optional<Clock::time_point> deadline) {
    // Each pass recomputes the timeout from the same deadline, so a retry after EINTR does not
    // stretch the total wait. The answer is 1 when ready, 0 on timeout, or -1 with errno set.
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, poll_timeout(deadline));
        if (ready >= 0) return ready;
        if (errno != EINTR) return -1;
    }
}

// Closes the descriptor if an exception leaves connect_to before release hands it over.
struct Socket {
    int fd = -1;
    ~Socket() { if (fd >= 0) ::close(fd); }
    int release() { return std::exchange(fd, -1); }
};

// Connects one resolved address; returns the socket or throws ConnectError.
int connect_to(const addrinfo& address, std::optional<milliseconds> timeout) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into any program this process executes.
    Socket socket{::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol)};
    if (socket.fd < 0) throw ConnectError(os_error_text(errno));
    const int error = connect_within(socket.fd, address.ai_addr, address.ai_addrlen, timeout);
    // connect_within answers kConnectTimedOut only when a timeout was given, so *timeout is set
    // here.
    if (error == kConnectTimedOut) throw ConnectError(timeout_text("no connection", *timeout));
    if (error != 0) throw ConnectError(os_error_text(error));
    const int on = 1;
    ::setsockopt(socket.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket.release();
}

}  // namespace

int connect_within(int fd, const sockaddr* address, socklen_t length, std::optional<milliseconds> timeout) {
    // Without a limit, connect blocks as long as the system lets it; the answer is 0 or the errno.
    if (!timeout) return ::connect(fd, address, length) == 0 ? 0 : errno;
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode makes connect return EINPROGRESS, so poll can bound the wait. The mode is
    // set only if it was off, and the old flags are restored afterwards only in that case.
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            const int ready = wait_for(fd, POLLOUT, Clock::now() + *timeout);
            if (ready < 0) {
                error = errno;
            } else if (ready == 0) {
                error = kConnectTimedOut;
            } else {
                // A writable socket means the attempt has finished. SO_ERROR then holds 0 for
                // success or the errno it failed with.
                socklen_t size = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
    }
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
    return error;
}

Transport Transport::open(const std::string& host, const TransportOptions& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The port is passed as a decimal service string. AF_UNSPEC lets both IPv4 and IPv6 results
    // through.
    const int status = ::getaddrinfo(host.c_str(), std::to_string(options.port).c_str(), &hints, &found);
    if (status != 0) {
        // With EAI_SYSTEM the reason lies in errno; any other status is described by gai_strerror.
        const std::string reason = status == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(status);
        throw ConnectError("failed to lookup address information: " + reason);
    }
    // Frees the address list on every way out, including the return of the first connected
    // Transport.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    // Every resolved address in turn; the last failure is the one reported.
    std::optional<ConnectError> last_error;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        try {
            // The first address that connects is used; the ones after it are not tried.
            return Transport(connect_to(*address, options.connect_timeout), options);
        } catch (const ConnectError& error) {
            last_error = error;
        }
    }
    throw last_error.value_or(ConnectError("could not resolve to any address"));
}

Transport::Transport(int fd, const TransportOptions& options)
    : fd_(fd), unit_id_(options.unit_id), read_timeout_(options.read_timeout), write_timeout_(options.write_timeout) {}

// The moved-from object is left with fd -1, so its destructor closes nothing.
Transport::Transport(Transport&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      unit_id_(other.unit_id_),
      next_transaction_id_(other.next_transaction_id_),
      broken_(other.broken_),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_) {}

Transport& Transport::operator=(Transport&& other) noexcept {
    if (this != &other) {
        // Closes this object's own socket before taking the other's.
        close();
        fd_ = std::exchange(other.fd_, -1);
        unit_id_ = other.unit_id_;
        next_transaction_id_ = other.next_transaction_id_;
        broken_ = other.broken_;
        read_timeout_ = other.read_timeout_;
        write_timeout_ = other.write_timeout_;
    }
    return *this;
}

Transport::~Transport() { close(); }

void Transport::close() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool Transport::needs_reopen() noexcept {
    if (fd_ < 0 || broken_) return true;
    // A poll with a zero timeout looks for pending input without waiting. A poll error also marks
    // the stream broken, and once broken_ is set the answer is true without polling.
    pollfd entry{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Readable between exchanges means bytes nobody asked for, or the end of
    // the stream; either way the stream is out of step with the requests.
    if (ready != 0) broken_ = true;
    return broken_;
}

void Transport::fail_io(std::string text) {
    // A send or receive cut short leaves part of a frame on the wire, so later replies could not
    // be matched to their requests; the flag makes needs_reopen report it.
    broken_ = true;
    throw ModbusError::io(std::move(text));
}

void Transport::fail_timeout(const char* what, milliseconds limit) {
    broken_ = true;
    throw ModbusError::timeout(timeout_text(what, limit));
}

// One deadline covers the whole frame, not each partial send; with no write timeout, poll waits
// without limit. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
// MSG_DONTWAIT keeps send from blocking on a socket left in blocking mode.
void Transport::send_all(std::span<const std::uint8_t> bytes) {
    std::optional<Clock::time_point> deadline;
    if (write_timeout_) deadline = Clock::now() + *write_timeout_;
    while (!bytes.empty()) {
        const int ready = wait_for(fd_, POLLOUT, deadline);
        if (ready < 0) fail_io(os_error_text(errno));
        if (ready == 0) fail_timeout("request not sent", *write_timeout_);
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            fail_io(os_error_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
}

// Takes whatever each recv gives until the span is full. The deadline is the caller's, so header
// and body share one limit. A recv of 0 bytes means the peer closed the connection.
void Transport::receive_exact(std::span<std::uint8_t> into, std::optional<Clock::time_point> deadline) {
    while (!into.empty()) {
        const int ready = wait_for(fd_, POLLIN, deadline);
        if (ready < 0) fail_io(os_error_text(errno));
        if (ready == 0) fail_timeout("no reply", *read_timeout_);
        const ssize_t received = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            fail_io(os_error_text(errno));
        }
        if (received == 0) fail_io("unexpected end of file: the device closed the connection");
        into = into.subspan(static_cast<std::size_t>(received));
    }
}

Reply Transport::exchange(const Request& request) {
    // A closed Transport fails as if the descriptor were bad, without touching the network.
    if (fd_ < 0) throw ModbusError::io(os_error_text(EBADF));
    const std::uint16_t transaction_id = next_transaction_id_++;  // 65535 wraps to 0
    send_all(encode_frame(transaction_id, unit_id_, request));

    std::optional<Clock::time_point> deadline;
    // The read deadline starts after sending and covers header and body together. With a 3000 ms
    // limit, a header that takes 2000 ms leaves the body 1000 ms.
    if (read_timeout_) deadline = Clock::now() + *read_timeout_;
    std::vector<std::uint8_t> frame(mbap_header_size);
    receive_exact(frame, deadline);
    try {
        // A header that cannot start this reply fails at once instead of
        // waiting for a body that may never come.
        const std::span<const std::uint8_t, mbap_header_size> header(frame.data(), mbap_header_size);
        check_reply_header(request, transaction_id, header);
        // For a read of 2 holding registers the header declares length 7, so 6 more bytes follow:
        // the function code, byte count 4 and 4 data bytes, a 13-byte frame in all.
        frame.resize(mbap_header_size + reply_body_size(header));
        receive_exact(std::span(frame).subspan(mbap_header_size), deadline);
        return parse_reply(request, transaction_id, frame);
    } catch (const ModbusError& error) {
        // Only InvalidResponse makes the stream untrustworthy. A device exception or a byte-count
        // mismatch comes from a frame read whole by its length, so the next exchange starts in
        // step. Timeouts and I/O failures were already marked by fail_timeout and fail_io.
        if (error.kind() == ErrorKind::InvalidResponse) broken_ = true;
        throw;
    }
}

// Each wrapper builds its request, runs one exchange and keeps only the part of the Reply it
// needs. The writes discard the Reply, since parse_reply checked only the echo's size.
std::vector<bool> Transport::read_coils(std::uint16_t address, std::uint16_t count) {
    return exchange(read_request(FunctionCode::ReadCoils, address, count)).bits;
}

std::vector<bool> Transport::read_discrete_inputs(std::uint16_t address, std::uint16_t count) {
    return exchange(read_request(FunctionCode::ReadDiscreteInputs, address, count)).bits;
}

std::vector<std::uint16_t> Transport::read_holding_registers(std::uint16_t address, std::uint16_t count) {
    return exchange(read_request(FunctionCode::ReadHoldingRegisters, address, count)).words;
}

std::vector<std::uint16_t> Transport::read_input_registers(std::uint16_t address, std::uint16_t count) {
    return exchange(read_request(FunctionCode::ReadInputRegisters, address, count)).words;
}

void Transport::write_single_coil(std::uint16_t address, bool on) { exchange(write_single_coil_request(address, on)); }

void Transport::write_single_register(std::uint16_t address, std::uint16_t value) {
    exchange(write_single_register_request(address, value));
}

void Transport::write_multiple_coils(std::uint16_t address, const std::vector<bool>& states) {
    exchange(write_multiple_coils_request(address, states));
}

void Transport::write_multiple_registers(std::uint16_t address, const std::vector<std::uint16_t>& words) {
    exchange(write_multiple_registers_request(address, words));
}

}  // namespace pellorin::modbus
