/*
 * Tests the Modbus TCP client `Transport` against two kinds of server on loopback. The first is an
 * in-process `FakeDevice` that records every request frame and can inject faults or rewrite
 * replies through a hook; the second is a libmodbus server used for interoperability. Helpers open
 * a transport with short timeouts, turn a thrown `ModbusError` into a value or its text, and pull
 * the PDU and transaction id out of a recorded frame. The tests check exact request bytes, the
 * limits at which calls are refused before anything is sent, which faults mark the connection
 * broken, transaction id counting and wrap, and reassembly of split replies. One round-trip test
 * runs over both servers through the virtual `DeviceUnderTest` interface.
 */
#include "modbus/modbus_client.hpp"
#include "support/fake_device.hpp"
#include "support/libmodbus_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pellorin::modbus;
using pellorin::testing::Fault;
using pellorin::testing::FakeDevice;
using pellorin::testing::LibmodbusServer;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// Short timeouts so a test that goes wrong fails instead of hanging.
Transport open_transport(std::uint16_t port, std::uint8_t unit_id = 1, std::chrono::milliseconds read_timeout = 2000ms) {
    TransportOptions options;
    options.port = port;
    options.unit_id = unit_id;
    options.connect_timeout = 2000ms;
    options.read_timeout = read_timeout;
    options.write_timeout = 2000ms;
    return Transport::open("127.0.0.1", options);
}

// Returns a copy of the `ModbusError` the operation threw, or `nullopt` if it returned normally;
// any other exception type passes straight through and fails the test.
std::optional<ModbusError> error_of(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ModbusError& error) {
        return error;
    }
    return std::nullopt;
}

// "no error" is the sentinel the write-size test compares against, so a successful call and a
// failed one can be checked with a single string comparison.
std::string error_text(const std::function<void()>& operation) {
    const auto error = error_of(operation);
    return error ? error->what() : "no error";
}

// Skips the 7-byte Modbus TCP header (transaction id, protocol id, length, unit id), leaving the
// function code and its data; the frame must therefore hold at least 7 bytes.
Bytes pdu_of(const Bytes& frame) { return {frame.begin() + 7, frame.end()}; }

// The transaction id is the first two frame bytes, high byte first, e.g. bytes 0x00 0x03 give 3.
std::uint16_t transaction_id_of(const Bytes& frame) { return static_cast<std::uint16_t>(frame[0] << 8 | frame[1]); }

// Each fixture instance gets a fresh `FakeDevice`, so request logs and faults never leak between
// tests that use it.
class ModbusClient : public ::testing::Test {
protected:
    FakeDevice device;
};

}  // namespace

// Each read uses a different table and address, so the four recorded frames show function codes 1
// to 4 and transaction ids 1 to 4 in order.
TEST_F(ModbusClient, ReadsEveryTableWithItsRequestFrame) {
    device.set_coils(1, 10, {true, false, true});  // one data byte 0x05
    // Ten inputs span two data bytes, which checks unpacking across a byte boundary: bits 1, 8 and
    // 9 are set.
    device.set_discrete_inputs(1, 20, {false, true, false, false, false, false, false, false, true, true});
    device.set_holding_registers(1, 100, {10, 65535});
    device.set_input_registers(1, 200, {0x1234});
    Transport transport = open_transport(device.port());

    EXPECT_EQ(transport.read_coils(10, 3), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(transport.read_discrete_inputs(20, 10),
              (std::vector<bool>{false, true, false, false, false, false, false, false, true, true}));
    EXPECT_EQ(transport.read_holding_registers(100, 2), (std::vector<std::uint16_t>{10, 65535}));
    EXPECT_EQ(transport.read_input_registers(200, 1), (std::vector<std::uint16_t>{0x1234}));

    // Each frame holds transaction id, protocol id 0, length 6 (unit id plus a 5-byte PDU), unit
    // 1, function code, start address and count, all big-endian; e.g. address 200 is 0x00 0xC8.
    const std::vector<Bytes> expected = {
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x0A, 0x00, 0x03},
        {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02, 0x00, 0x14, 0x00, 0x0A},
        {0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x64, 0x00, 0x02},
        {0x00, 0x04, 0x00, 0x00, 0x00, 0x06, 0x01, 0x04, 0x00, 0xC8, 0x00, 0x01},
    };
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(requests[i].frame, expected[i]) << "request " << i;
}

// A count of 0 and any count above 260 are rejected by the client itself with `InvalidData`, and
// the connection stays usable.
TEST_F(ModbusClient, ReadCountsOutsideOneTo260AreRefusedWithNothingSent) {
    Transport transport = open_transport(device.port());
    using Read = std::function<void(std::uint16_t)>;
    const Read reads[] = {
        [&](std::uint16_t n) { transport.read_coils(0, n); },
        [&](std::uint16_t n) { transport.read_discrete_inputs(0, n); },
        [&](std::uint16_t n) { transport.read_holding_registers(0, n); },
        [&](std::uint16_t n) { transport.read_input_registers(0, n); },
    };
    for (const Read& read : reads) {
        // The two refusals carry different texts: 0 reports `RecvBufferEmpty`, while 261 and 65535
        // report `UnexpectedReplySize`.
        EXPECT_EQ(error_text([&] { read(0); }), "invalid data: RecvBufferEmpty");
        EXPECT_EQ(error_text([&] { read(261); }), "invalid data: UnexpectedReplySize");
        EXPECT_EQ(error_text([&] { read(65535); }), "invalid data: UnexpectedReplySize");
    }
    EXPECT_FALSE(transport.broken());

    // 260 goes out as it is; the device's own limit answers.
    EXPECT_EQ(error_text([&] { transport.read_holding_registers(0, 260); }), "modbus exception: IllegalDataValue");
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(transaction_id_of(requests[0].frame), 1) << "a refused read must not use up a transaction id";
    // The count 260 goes out as 0x01 0x04, showing the client sent it unchanged rather than
    // clamping it.
    EXPECT_EQ(pdu_of(requests[0].frame), (Bytes{0x03, 0x00, 0x00, 0x01, 0x04}));
}

// Callers decide by the kind (and the time-out mark), never by the text.
TEST(ModbusClientFaults, EachFaultGivesItsTextAndKind) {
    // One row per injected fault: `broken` is whether the transport marks its connection unusable
    // afterwards, and `timed_out` is whether the error carries the time-out mark.
    struct Row {
        const char* name;
        Fault fault;
        std::string text;  // exact, or the start of an I/O error's text
        bool broken;
        ErrorKind kind;
        bool timed_out;
    };
    const Row rows[] = {
        {"exception 2", {.exception_code = 2}, "modbus exception: IllegalDataAddress", false, ErrorKind::Exception, false},
        {"exception 11", {.exception_code = 11}, "modbus exception: GatewayTarget", false, ErrorKind::Exception, false},
        {"exception 12", {.exception_code = 12}, "invalid response", true, ErrorKind::InvalidResponse, false},
        {"wrong transaction id", {.wrong_transaction_id = true}, "invalid response", true, ErrorKind::InvalidResponse, false},
        {"wrong protocol id", {.wrong_protocol_id = true}, "invalid response", true, ErrorKind::InvalidResponse, false},
        {"wrong byte count", {.wrong_byte_count = true}, "invalid data: UnexpectedReplySize", false, ErrorKind::InvalidData, false},
        {"dropped connection", {.drop_connection = true}, "I/O error: unexpected end of file", true, ErrorKind::Io, false},
        {"silence", {.silent = true}, "I/O error: connection timeout", true, ErrorKind::Io, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice device;
        device.set_fault(row.fault);
        // Only the silent device is waited out; an answer keeps the usual limit, as a
        // busy machine may take longer than a short one to get it through.
        Transport transport = open_transport(device.port(), 1, row.timed_out ? 200ms : 2000ms);
        const auto error = error_of([&] { transport.read_holding_registers(500, 2); });
        ASSERT_TRUE(error);
        const std::string text = error->what();
        // I/O texts are matched only by prefix because what follows comes from the system; every
        // other text must match exactly.
        if (row.text.starts_with("I/O error")) {
            EXPECT_TRUE(text.starts_with(row.text)) << text;
        } else {
            EXPECT_EQ(text, row.text);
        }
        EXPECT_EQ(transport.broken(), row.broken);
        EXPECT_EQ(error->kind(), row.kind);
        EXPECT_EQ(error->timed_out(), row.timed_out);
    }
}

TEST_F(ModbusClient, FaultsFollowUnitIdAndFunction) {
    // Faults are keyed by unit id and optionally by function code; the second fault has no
    // function code, so it applies to every request to unit 9.
    device.set_fault({.exception_code = 2}, 3, 0x03);  // only unit 3's holding registers
    device.set_fault({.silent = true}, 9);             // unit 9 never answers
    Transport transport = open_transport(device.port(), 1, 200ms);

    // Unit 1 is untouched by both faults, and unit 3's input-register read (function 0x04)
    // succeeds because only 0x03 is faulted.
    EXPECT_NO_THROW(transport.read_holding_registers(0, 1));
    transport.set_unit_id(3);
    EXPECT_NO_THROW(transport.read_input_registers(0, 1));
    EXPECT_EQ(error_text([&] { transport.read_holding_registers(0, 1); }), "modbus exception: IllegalDataAddress");
    transport.set_unit_id(9);
    // Only "timeout" is searched for, because the rest of the I/O text is not fixed.
    EXPECT_NE(error_text([&] { transport.read_holding_registers(0, 1); }).find("timeout"), std::string::npos);
}

// The hook answers a read of any count with registers of 0x1111, so every failure here comes from
// the client's own reply check, not from the device refusing.
TEST_F(ModbusClient, RegisterReadsOver127NeverSucceedEvenWhenTheDeviceAnswers) {
    // A device beyond the standard: it answers any count, its byte count wrapping at 256.
    device.set_hook([](const pellorin::testing::ReceivedRequest& request, pellorin::testing::Response& response) {
        // Bytes 10 and 11 are the requested count, after the 7-byte header plus function code and
        // start address.
        const std::size_t count = request.frame[10] << 8 | request.frame[11];
        // The byte count is cast to 8 bits: 127 registers give 254, but 128 give 256, which wraps
        // to 0, and 260 give 520, which wraps to 8.
        Bytes pdu{0x03, static_cast<std::uint8_t>(2 * count)};
        pdu.resize(2 + 2 * count, 0x11);
        // The header length is the PDU size plus one for the unit id; for 127 registers the PDU is
        // 256 bytes, so the length is 257, written as 0x01 0x01.
        response.frame = {request.frame[0], request.frame[1], 0, 0, static_cast<std::uint8_t>((pdu.size() + 1) >> 8),
                          static_cast<std::uint8_t>(pdu.size() + 1), request.unit_id};
        response.frame.insert(response.frame.end(), pdu.begin(), pdu.end());
    });
    Transport transport = open_transport(device.port());
    EXPECT_EQ(transport.read_holding_registers(0, 127), std::vector<std::uint16_t>(127, 0x1111));
    // Both over-large answers arrive in full, so the client reads the whole frame, rejects it as
    // `InvalidData` and keeps the connection, as the final read then shows.
    EXPECT_EQ(error_text([&] { transport.read_holding_registers(0, 128); }), "invalid data: UnexpectedReplySize");
    EXPECT_EQ(error_text([&] { transport.read_holding_registers(0, 260); }), "invalid data: UnexpectedReplySize");
    EXPECT_FALSE(transport.broken());
    EXPECT_EQ(transport.read_holding_registers(0, 1), std::vector<std::uint16_t>{0x1111});
}

// Each row turns the reply to a one-register read into a header that cannot be trusted; the client
// must report `InvalidResponse` without the time-out mark and mark the connection broken.
TEST_F(ModbusClient, AGarbledReplyHeaderFailsAtOnceAndMarksTheConnection) {
    // Each row rewrites the reply to a one-register read; the body never comes
    // in full, so a client that trusted the header would wait out its time-out.
    struct Row {
        const char* name;
        std::function<void(Bytes&)> garble;
    };
    // A correct reply has length 5 (unit id, function code, byte count and two data bytes), so 6
    // is one past it, while 1 covers the unit id alone.
    const Row rows[] = {
        {"three stray bytes first", [](Bytes& frame) { frame.insert(frame.begin(), {0x00, 0x01, 0x00}); }},
        {"length 0xFFFF", [](Bytes& frame) { frame[4] = 0xFF, frame[5] = 0xFF; }},
        {"length 255", [](Bytes& frame) { frame[4] = 0x00, frame[5] = 0xFF; }},
        {"length one past the full answer", [](Bytes& frame) { frame[5] = 0x06; }},
        {"length 1", [](Bytes& frame) { frame[4] = 0x00, frame[5] = 0x01; }},
        {"protocol id 1, body withheld", [](Bytes& frame) { frame[3] = 0x01, frame.resize(7); }},
        {"other transaction id, body withheld", [](Bytes& frame) { frame[1] ^= 0x40, frame.resize(7); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice device;
        device.set_hook([&](const pellorin::testing::ReceivedRequest&, pellorin::testing::Response& response) {
            row.garble(response.frame);
        });
        // The 3000 ms read timeout is longer than usual, so a client that waited for the missing
        // body would take noticeably long before failing with the time-out mark, which the test
        // rejects.
        Transport transport = open_transport(device.port(), 1, 3000ms);
        const auto error = error_of([&] { transport.read_holding_registers(0, 1); });
        ASSERT_TRUE(error);
        EXPECT_STREQ(error->what(), "invalid response");
        EXPECT_EQ(error->kind(), ErrorKind::InvalidResponse);
        EXPECT_FALSE(error->timed_out());
        EXPECT_TRUE(transport.broken());
    }
}

// The first request uses id 1, not 0; after 65535 the id wraps to 0, and 0 is used like any other
// id before 1 follows.
TEST_F(ModbusClient, TransactionIdsCountFromOneAndWrapAfter65535) {
    Transport transport = open_transport(device.port());
    for (int i = 0; i < 3; ++i) transport.read_holding_registers(0, 1);
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(transaction_id_of(requests[i].frame), i + 1);

    // Recording is switched off while roughly 65,500 reads run, so the device does not keep a log
    // of every one of them.
    device.set_recording(false);
    while (transport.next_transaction_id() != 65535) transport.read_holding_registers(0, 1);
    device.set_recording(true);
    device.clear_requests();
    for (int i = 0; i < 3; ++i) transport.read_holding_registers(0, 1);
    requests = device.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(transaction_id_of(requests[0].frame), 65535);
    EXPECT_EQ(transaction_id_of(requests[1].frame), 0);
    EXPECT_EQ(transaction_id_of(requests[2].frame), 1);
}

// `set_unit_id` changes the unit for every later request, writes included, and does not affect
// requests already sent.
TEST_F(ModbusClient, UnitIdChangeHoldsForLaterRequests) {
    device.set_holding_registers(1, 0, {11});
    device.set_holding_registers(7, 0, {77});
    Transport transport = open_transport(device.port(), 1);

    EXPECT_EQ(transport.read_holding_registers(0, 1), std::vector<std::uint16_t>{11});
    transport.set_unit_id(7);
    EXPECT_EQ(transport.read_holding_registers(0, 1), std::vector<std::uint16_t>{77});
    transport.write_single_register(0, 78);
    // The write lands in unit 7's table on the device, not unit 1's.
    EXPECT_EQ(device.holding_registers(7, 0, 1), std::vector<std::uint16_t>{78});

    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].unit_id, 1);
    EXPECT_EQ(requests[1].unit_id, 7);
    EXPECT_EQ(requests[2].unit_id, 7);
}

TEST_F(ModbusClient, WriteFramesByteForByte) {
    struct Row {
        const char* name;
        std::function<void(Transport&)> write;
        Bytes pdu;
    };
    const Row rows[] = {
        {"coil on", [](Transport& t) { t.write_single_coil(10, true); }, {0x05, 0x00, 0x0A, 0xFF, 0x00}},
        {"coil off", [](Transport& t) { t.write_single_coil(10, false); }, {0x05, 0x00, 0x0A, 0x00, 0x00}},
        {"register", [](Transport& t) { t.write_single_register(5, 0x1234); }, {0x06, 0x00, 0x05, 0x12, 0x34}},
        {"coils packed first state lowest", [](Transport& t) { t.write_multiple_coils(0, {true, false, true, true}); },
         {0x0F, 0x00, 0x00, 0x00, 0x04, 0x01, 0x0D}},
        {"nine coils", [](Transport& t) { t.write_multiple_coils(16, {0, 0, 0, 0, 0, 0, 0, 1, 1}); },
         {0x0F, 0x00, 0x10, 0x00, 0x09, 0x02, 0x80, 0x01}},
        {"registers big-endian", [](Transport& t) { t.write_multiple_registers(300, {1, 0xABCD}); },
         {0x10, 0x01, 0x2C, 0x00, 0x02, 0x04, 0x00, 0x01, 0xAB, 0xCD}},
        {"no registers", [](Transport& t) { t.write_multiple_registers(0, {}); }, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    Transport transport = open_transport(device.port(), 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device.clear_requests();
        ASSERT_NO_THROW(row.write(transport));
        const auto requests = device.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(pdu_of(requests[0].frame), row.pdu);
        EXPECT_EQ(requests[0].unit_id, 2);
    }
    EXPECT_EQ(device.coils(2, 16, 9), (std::vector<bool>{0, 0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(device.holding_registers(2, 300, 2), (std::vector<std::uint16_t>{1, 0xABCD}));
}

// The limit is the whole frame of at most 260 bytes. For 123 registers that is 7 (header) + 6
// (function code, address, count, byte count) + 246 = 259, while 124 registers give 261 and are
// refused.
TEST_F(ModbusClient, WriteFramesOver260BytesAreRefusedWithNothingSent) {
    struct Row {
        const char* name;
        std::function<void(Transport&)> write;
        std::size_t frame_size;  // 0: refused
    };
    const Row rows[] = {
        {"123 registers", [](Transport& t) { t.write_multiple_registers(0, std::vector<std::uint16_t>(123, 7)); }, 259},
        {"124 registers", [](Transport& t) { t.write_multiple_registers(0, std::vector<std::uint16_t>(124, 7)); }, 0},
        {"1976 coils", [](Transport& t) { t.write_multiple_coils(0, std::vector<bool>(1976, true)); }, 260},
        {"1977 coils", [](Transport& t) { t.write_multiple_coils(0, std::vector<bool>(1977, true)); }, 0},
        {"70000 coils", [](Transport& t) { t.write_multiple_coils(0, std::vector<bool>(70000, true)); }, 0},
    };
    Transport transport = open_transport(device.port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device.clear_requests();
        const std::string text = error_text([&] { row.write(transport); });
        // Frames within the limit must succeed; larger ones fail with `SendBufferTooBig` and leave
        // the connection usable.
        EXPECT_EQ(text, row.frame_size ? "no error" : "invalid data: SendBufferTooBig");
        // A read afterwards shows whether the write went out before it.
        transport.read_holding_registers(0, 1);
        const auto requests = device.requests();
        // A refused write leaves only the follow-up read in the log, so one request means nothing
        // was sent for the write.
        ASSERT_EQ(requests.size(), row.frame_size ? 2u : 1u);
        if (row.frame_size) {
            EXPECT_EQ(requests[0].frame.size(), row.frame_size);
        }
    }
    EXPECT_FALSE(transport.broken());
}

// The reply to five registers is 7 + 2 + 10 = 19 bytes, delivered in pieces of 1, 3 or 8 bytes;
// the client must keep reading until the frame is complete.
TEST_F(ModbusClient, RepliesSplitAcrossSegmentsAreReassembled) {
    device.set_holding_registers(1, 0, {1, 2, 3, 4, 5});
    Transport transport = open_transport(device.port());
    for (std::size_t chunk : {1u, 3u, 8u}) {
        // Each chunk size replaces the previous one, so every read sees only one split size.
        device.clear_faults();
        device.set_fault({.split_bytes = chunk});
        EXPECT_EQ(transport.read_holding_registers(0, 5), (std::vector<std::uint16_t>{1, 2, 3, 4, 5})) << chunk;
    }
}

TEST_F(ModbusClient, ADelayedReplyWithinTheTimeoutArrives) {
    // A 50 ms delay is well inside the 2000 ms read timeout, so the write must succeed.
    device.set_fault({.delay = 50ms});
    Transport transport = open_transport(device.port());
    EXPECT_NO_THROW(transport.write_single_coil(0, true));
    EXPECT_FALSE(transport.broken());
}

TEST(ModbusClientOpen, RefusedConnectionGivesTheSystemText) {
    // A bound socket that does not listen refuses every connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port, and `getsockname` then reads back which one it
    // chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    // Both connect paths, with the timeout left at its default and with it set explicitly, must
    // report the same system error text as a `ConnectError`.
    for (bool with_timeout : {false, true}) {
        TransportOptions options;
        options.port = ntohs(address.sin_port);
        if (with_timeout) options.connect_timeout = 1000ms;
        try {
            Transport::open("127.0.0.1", options);
            ADD_FAILURE() << "open succeeded";
        } catch (const ConnectError& error) {
            EXPECT_STREQ(error.what(), "Connection refused (os error 111)");
        }
    }
    ::close(fd);
}

TEST(ModbusClientOpen, HostNamesResolveAndMovedTransportsKeepTheirState) {
    FakeDevice device;
    TransportOptions options;
    options.port = device.port();
    options.unit_id = 4;
    // Whichever address the name resolves to, the fake device must answer on it, or the test fails
    // at this read.
    Transport first = Transport::open("localhost", options);  // may try ::1 before 127.0.0.1
    first.read_coils(0, 1);

    // After the move, the source reports itself closed. The target keeps the socket, the unit id 4
    // and the transaction counter, so its read carries id 2.
    Transport second = std::move(first);
    EXPECT_FALSE(first.is_open());
    second.read_coils(0, 1);
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(transaction_id_of(requests[1].frame), 2);
    EXPECT_EQ(requests[1].unit_id, 4);

    // Reading after `close` is an I/O error rather than a crash or a silent reconnect.
    second.close();
    EXPECT_TRUE(error_text([&] { second.read_coils(0, 1); }).starts_with("I/O error: "));
}

// The same reads and writes against libmodbus's server and the fake device.
namespace {

// The same test body drives both servers through this interface; only the tables it reads and
// writes are exposed.
struct DeviceUnderTest {
    virtual ~DeviceUnderTest() = default;
    virtual std::uint16_t port() const = 0;
    virtual void set_coils(std::uint16_t address, const std::vector<bool>& states) = 0;
    virtual void set_discrete_inputs(std::uint16_t address, const std::vector<bool>& states) = 0;
    virtual void set_holding_registers(std::uint16_t address, const std::vector<std::uint16_t>& words) = 0;
    virtual void set_input_registers(std::uint16_t address, const std::vector<std::uint16_t>& words) = 0;
    virtual std::vector<bool> coils(std::uint16_t address, std::uint16_t count) = 0;
    virtual std::vector<std::uint16_t> holding_registers(std::uint16_t address, std::uint16_t count) = 0;
};

// The fake device keys its tables by unit, so every call here pins unit 1, and the transport opens
// with that same unit.
constexpr std::uint8_t interop_unit = 1;

// Forwards each call to `FakeDevice` with the unit fixed to `interop_unit`.
struct FakeUnderTest : DeviceUnderTest {
    FakeDevice device;
    std::uint16_t port() const override { return device.port(); }
    void set_coils(std::uint16_t a, const std::vector<bool>& s) override { device.set_coils(interop_unit, a, s); }
    void set_discrete_inputs(std::uint16_t a, const std::vector<bool>& s) override {
        device.set_discrete_inputs(interop_unit, a, s);
    }
    void set_holding_registers(std::uint16_t a, const std::vector<std::uint16_t>& w) override {
        device.set_holding_registers(interop_unit, a, w);
    }
    void set_input_registers(std::uint16_t a, const std::vector<std::uint16_t>& w) override {
        device.set_input_registers(interop_unit, a, w);
    }
    std::vector<bool> coils(std::uint16_t a, std::uint16_t n) override { return device.coils(interop_unit, a, n); }
    std::vector<std::uint16_t> holding_registers(std::uint16_t a, std::uint16_t n) override {
        return device.holding_registers(interop_unit, a, n);
    }
};

// Forwards each call to `LibmodbusServer`, whose methods take no unit id.
struct LibmodbusUnderTest : DeviceUnderTest {
    LibmodbusServer server;
    std::uint16_t port() const override { return server.port(); }
    void set_coils(std::uint16_t a, const std::vector<bool>& s) override { server.set_coils(a, s); }
    void set_discrete_inputs(std::uint16_t a, const std::vector<bool>& s) override { server.set_discrete_inputs(a, s); }
    void set_holding_registers(std::uint16_t a, const std::vector<std::uint16_t>& w) override {
        server.set_holding_registers(a, w);
    }
    void set_input_registers(std::uint16_t a, const std::vector<std::uint16_t>& w) override {
        server.set_input_registers(a, w);
    }
    std::vector<bool> coils(std::uint16_t a, std::uint16_t n) override { return server.coils(a, n); }
    std::vector<std::uint16_t> holding_registers(std::uint16_t a, std::uint16_t n) override {
        return server.holding_registers(a, n);
    }
};

// "Libmodbus" selects the libmodbus server; every other string, including "FakeDevice", gives the
// fake.
std::unique_ptr<DeviceUnderTest> make_device(const std::string& kind) {
    if (kind == "Libmodbus") return std::make_unique<LibmodbusUnderTest>();
    return std::make_unique<FakeUnderTest>();
}

class ModbusInterop : public ::testing::TestWithParam<std::string> {
protected:
    // The device is built in the member initializer, so a fresh server exists before each test
    // body runs.
    std::unique_ptr<DeviceUnderTest> device = make_device(GetParam());
};

}  // namespace

TEST_P(ModbusInterop, ReadsAndWritesRoundTrip) {
    // 19 bits cover more than two data bytes; every third one is set, starting at index 0.
    std::vector<bool> bits(19);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = i % 3 == 0;
    // 125 registers is the largest count both servers accept, as the later read of 126 shows.
    std::vector<std::uint16_t> words(125);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 521);
    device->set_coils(40, bits);
    device->set_discrete_inputs(41, bits);
    device->set_holding_registers(1000, words);
    // Eleven registers from 65525 end exactly at address 65535, the top of the address range.
    device->set_input_registers(65535 - 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    Transport transport = open_transport(device->port(), interop_unit);

    EXPECT_EQ(transport.read_coils(40, 19), bits);
    EXPECT_EQ(transport.read_discrete_inputs(41, 19), bits);
    EXPECT_EQ(transport.read_holding_registers(1000, 125), words);
    EXPECT_EQ(transport.read_input_registers(65535 - 10, 11),
              (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    transport.write_single_coil(7, true);
    transport.write_single_register(8, 0xBEEF);
    transport.write_multiple_coils(100, {true, false, true, true, false, false, false, false, true});
    // 123 registers is the most that fits in one 260-byte write frame.
    const std::vector<std::uint16_t> most_in_one_frame(words.begin(), words.begin() + 123);
    transport.write_multiple_registers(200, most_in_one_frame);
    EXPECT_EQ(device->coils(7, 1), std::vector<bool>{true});
    EXPECT_EQ(device->holding_registers(8, 1), std::vector<std::uint16_t>{0xBEEF});
    EXPECT_EQ(device->coils(100, 9), (std::vector<bool>{true, false, true, true, false, false, false, false, true}));
    EXPECT_EQ(transport.read_holding_registers(200, 123), most_in_one_frame);

    transport.write_single_coil(7, false);
    EXPECT_EQ(transport.read_coils(7, 1), std::vector<bool>{false});
    // Reading 2 registers at 65535 would run past the last address; reading 126 exceeds the
    // servers' count limit. Both come back as exceptions and keep the connection.
    EXPECT_EQ(error_text([&] { transport.read_holding_registers(65535, 2); }), "modbus exception: IllegalDataAddress");
    EXPECT_EQ(error_text([&] { transport.read_holding_registers(0, 126); }), "modbus exception: IllegalDataValue");
    EXPECT_FALSE(transport.broken());
}

// The name generator makes each test name end with the server kind, e.g.
// Devices/ModbusInterop.ReadsAndWritesRoundTrip/Libmodbus.
INSTANTIATE_TEST_SUITE_P(Devices, ModbusInterop, ::testing::Values("FakeDevice", "Libmodbus"),
                         [](const auto& info) { return info.param; });
