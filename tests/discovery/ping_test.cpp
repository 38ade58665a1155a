#include "discovery/ping.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "discovery/icmp_echo.hpp"
#include "support/loopback_listener.hpp"

using namespace pellorin::discovery;
using namespace std::chrono_literals;
using pellorin::testing::closed_loopback_port;
using pellorin::testing::ipv6_loopback_available;
using pellorin::testing::kNoIpv6Loopback;
using pellorin::testing::LoopbackListener;

namespace {

// IPv4 first: where ::1 is missing, a test checks it and then skips the rest.
const char* kLoopback[] = {"127.0.0.1", "::1"};
int family_of(const char* ip) { return std::strchr(ip, ':') ? AF_INET6 : AF_INET; }
bool reachable(const char* ip) { return family_of(ip) == AF_INET || ipv6_loopback_available(); }

// Marks the end of a report from a machine without ::1.
constexpr const char* kIpv6Missing = "::1 missing;";

std::string read_ping_group_range() {
    std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
    std::string low, high;
    in >> low >> high;
    return low + " " + high;
}

// Echoes 127.0.0.1 and ::1 through sockets of the kind; the report of one try.
std::string echo_report(IcmpSocketKind kind) {
    std::string report;
    for (const char* ip : kLoopback) {
        if (!reachable(ip)) {
            report += kIpv6Missing;
            continue;
        }
        try {
            IcmpClient client = IcmpClient::create(family_of(ip), kind);
            client.echo(*parse_ip_address(ip), 0x1234, 7, {}, 2000ms);
            report += std::string(ip) + " ok;";
        } catch (const std::exception& e) {
            report += std::string(ip) + " " + e.what() + ";";
        }
    }
    return report;
}

// Runs the datagram echoes in a child process inside a network namespace of
// its own, where loopback is brought up and datagram ICMP allowed for every
// group; the machine's own setting is never touched. Answers "skip: ..." when
// the namespace cannot be made.
std::string datagram_echo_in_own_namespace() {
    int channel[2];
    if (::pipe(channel) != 0) return "skip: pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        if (::unshare(CLONE_NEWNET) != 0) {
            report = std::string("skip: no network namespace: ") + std::strerror(errno);
        } else {
            ifreq lo{};
            std::strcpy(lo.ifr_name, "lo");
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            const bool up = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
            std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
            if (!up) report = "skip: loopback stays down";
            else if (read_ping_group_range() != "0 2147483647") report = "skip: ping_group_range not writable";
            else report = echo_report(IcmpSocketKind::Datagram);
        }
        (void)!::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return report;
}

}  // namespace

TEST(PingDevice, InvalidAddressesAreRefusedWithoutTraffic) {
    for (const char* ip : {"localhost", "1.2.3", "01.2.3.4", "[::1]", "::1%lo", "127.0.0.1:502", ""})
        EXPECT_EQ(ping_device(ip, 502), (PingResult{false, 0, "Invalid IP address: invalid IP address syntax"})) << ip;
}

TEST(PingDevice, LoopbackAnswersOverIpV4AndIpV6) {
    for (const char* ip : kLoopback) {
        if (!reachable(ip)) GTEST_SKIP() << kNoIpv6Loopback << "; only 127.0.0.1 checked";
        LoopbackListener listener(family_of(ip));
        const auto result = ping_device(ip, listener.port());
        EXPECT_TRUE(result.success) << ip << ": " << result.error.value_or("");
        EXPECT_EQ(result.error, std::nullopt);
    }
}

// Where the tests may send ICMP the echo answers and the fallback never runs;
// here the echo step fails, so the answer is the TCP connect's, to the
// device's own port.
TEST(PingDevice, WithoutAnEchoReplyTheDevicesOwnPortIsTried) {
    const EchoStep no_reply = [](const IpAddress&, std::chrono::milliseconds) -> std::chrono::steady_clock::duration {
        throw std::runtime_error("no echo reply");
    };
    LoopbackListener listener(AF_INET);
    ASSERT_NE(listener.port(), 502);
    const auto reached = ping_device("127.0.0.1", listener.port(), {}, no_reply);
    EXPECT_TRUE(reached.success) << reached.error.value_or("");
    EXPECT_EQ(reached.error, std::nullopt);
    EXPECT_EQ(ping_device("127.0.0.1", closed_loopback_port(AF_INET), {}, no_reply),
              (PingResult{false, 0, "Connection failed: Connection refused (os error 111)"}));

    // An echo that answers stands for the device; its round trip is the latency.
    const EchoStep reply = [](const IpAddress&, std::chrono::milliseconds) -> std::chrono::steady_clock::duration {
        return 7ms;
    };
    EXPECT_EQ(ping_device("127.0.0.1", closed_loopback_port(AF_INET), {}, reply), (PingResult{true, 7, std::nullopt}));
}

TEST(TcpPingFallback, ListeningClosedAndInvalid) {
    EXPECT_EQ(tcp_ping_fallback("plc-7", 502), (PingResult{false, 0, "Invalid address: invalid socket address syntax"}));
    for (const char* ip : kLoopback) {
        if (!reachable(ip)) GTEST_SKIP() << kNoIpv6Loopback << "; only 127.0.0.1 checked";
        LoopbackListener listener(family_of(ip));
        const auto open = tcp_ping_fallback(ip, listener.port());
        EXPECT_TRUE(open.success) << ip;
        EXPECT_EQ(open.error, std::nullopt);
        EXPECT_EQ(tcp_ping_fallback(ip, closed_loopback_port(family_of(ip))),
                  (PingResult{false, 0, "Connection failed: Connection refused (os error 111)"}))
            << ip;
    }
}

// A listener whose accept queue is full drops new connection requests unanswered.
TEST(TcpPingFallback, UnansweredConnectTimesOut) {
    LoopbackListener listener(AF_INET, 0);
    ASSERT_TRUE(tcp_ping_fallback("127.0.0.1", listener.port()).success);  // fills the queue
    EXPECT_EQ(tcp_ping_fallback("127.0.0.1", listener.port(), 200ms), (PingResult{false, 0, "Connection timeout"}));
}

// Where a check cannot run, the test says why, so a run that lost coverage shows it.
void expect_both_loopbacks_echoed(const std::string& report, const char* where) {
    if (report.ends_with(kIpv6Missing)) {
        EXPECT_EQ(report, std::string("127.0.0.1 ok;") + kIpv6Missing);
        GTEST_SKIP() << kNoIpv6Loopback << where << "; only 127.0.0.1 echoed";
    }
    EXPECT_EQ(report, "127.0.0.1 ok;::1 ok;");
}

TEST(IcmpEcho, RawSocketWhereCreatable) {
    try {
        IcmpClient::create(AF_INET, IcmpSocketKind::Raw);
    } catch (const std::system_error& e) {
        GTEST_SKIP() << "no raw ICMP socket here (needs CAP_NET_RAW): " << e.what();
    }
    expect_both_loopbacks_echoed(echo_report(IcmpSocketKind::Raw), "");
}

// The kernel puts an identifier of its own on a datagram socket's requests.
TEST(IcmpEcho, DatagramSocketInsideAPrivateNetworkNamespace) {
    const std::string host_setting = read_ping_group_range();
    const std::string report = datagram_echo_in_own_namespace();
    ASSERT_EQ(read_ping_group_range(), host_setting);
    if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << "datagram ICMP not checked: " << report.substr(6);
    expect_both_loopbacks_echoed(report, " in a new network namespace");
}

TEST(IcmpEcho, ChecksumOfAnEchoRequest) {
    const std::uint8_t request[] = {8, 0, 0, 0, 0x12, 0x34, 0, 7};
    EXPECT_EQ(internet_checksum(request), 0xE5C4);
}
