/*
 * Exercises NetUtils: address syntax, parsing and formatting, name resolution, host and domain
 * names, local IP and MAC addresses, DNS servers and route choice. It also covers the small
 * NetInterfaceArray and ICMPMonitorListener types. Integer addresses are in host byte order
 * throughout. Tests that change machine-wide settings fork a child that enters a private UTS or
 * network namespace and reports through its exit status. Exit 77 there means the namespace could
 * not be made, and the parent skips. Route choice is checked against the source address the kernel
 * itself picks for a connected datagram socket.
 */
#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "net/sockets/ICMPMonitorListener.h"
#include "net/sockets/NetInterfaceArray.h"
#include "net/sockets/NetUtils.h"
#include "net/platform/NetPlatform.h"

TEST(NetUtils, IPv4AddressSyntax) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"10.0.0.1", true},       {"0.0.0.0", true},      {"255.255.255.255", true},
        {"10.0.0", false},        {"10.0.0.1.5", false},  {"10.0.0.256", false},
        {"", false},              {"10..0.1", false},     {"10.0.0.1.", false},
        {".10.0.0.1", false},     {"a.b.c.d", false},     {"10.0.0.1 ", false},
        {"1000.0.0.1", false},    {"-1.0.0.1", false},
    };
    // Valid text is exactly four dot-separated decimal fields from 0 to 255. Empty fields, signs,
    // letters, a fifth field and trailing dots or spaces all fail; each case prints its text on
    // failure.
    for (const auto& c : cases) EXPECT_EQ(NetUtils::isIPv4Address(c.text), c.ok) << c.text;
    // A null pointer must be rejected rather than read.
    EXPECT_FALSE(NetUtils::isIPv4Address(nullptr));
}

TEST(NetUtils, ParseAndFormatInHostOrder) {
    EXPECT_EQ(NetUtils::parseIPv4Address("192.168.1.2"), 0xC0A80102u);
    EXPECT_EQ(NetUtils::parseIPv4Address("not an address"), 0u);
    // The all-ones address is reported as 0, the same value as unparsable text or null.
    EXPECT_EQ(NetUtils::parseIPv4Address("255.255.255.255"), 0u);
    EXPECT_EQ(NetUtils::parseIPv4Address(nullptr), 0u);
    EXPECT_STREQ(NetUtils::formatIPv4Address(0xC0A80102u).c_str(), "192.168.1.2");
    EXPECT_STREQ(NetUtils::formatIPv4Address(0).c_str(), "0.0.0.0");
}

TEST(NetUtils, ResolveGivesIPv4InHostOrder) {
    // Dotted literals give their host-order value, and empty or null input gives 0.
    EXPECT_EQ(NetUtils::resolve("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(NetUtils::resolve("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(NetUtils::resolve(""), 0u);
    EXPECT_EQ(NetUtils::resolve(nullptr), 0u);
    // The hosts file maps localhost to a loopback address.
    uint32_t lo = NetUtils::resolve("localhost");
    // localhost may not resolve on every machine, so only a nonzero result is checked, by its top
    // byte 127.
    if (lo != 0) {
        EXPECT_EQ(lo >> 24, 127u);
    }
}

TEST(NetUtils, HostNames) {
    char buf[512] = {};
    ASSERT_EQ(gethostname(buf, sizeof(buf)), 0);
    EXPECT_STREQ(NetUtils::getHostName().c_str(), buf);
    UniStr full = NetUtils::getFullHostName();
    UniStr domain = NetUtils::getDomainName();
    std::string expect = buf;
    // The expected full name is gethostname's text, followed by "." and the domain only when the
    // domain is non-empty.
    if (!domain.isEmpty()) expect += std::string(".") + domain.c_str();
    EXPECT_EQ(std::string(full.c_str()), expect);
}

// In a private UTS namespace (needs CAP_SYS_ADMIN), so the machine's own
// names stay untouched.
TEST(NetUtils, FullHostNameJoinsHostAndDomain) {
    // The child changes names only inside its own namespace. _exit ends it without running atexit
    // handlers or flushing the parent's copied stdio buffers.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 77 marks a missing privilege or kernel support; the parent turns it into a skip rather
        // than a failure.
        if (unshare(CLONE_NEWUTS) != 0) _exit(77);
        struct Case {
            const char* host;
            const char* domain;
            const char* full;
        } cases[] = {{"phone", "", "phone"}, {"phone", "example.org", "phone.example.org"}};
        for (const auto& c : cases) {
            if (sethostname(c.host, std::strlen(c.host)) != 0) _exit(77);
            if (setdomainname(c.domain, std::strlen(c.domain)) != 0) _exit(77);
            // Exit 1 reports a mismatch; with an empty domain the full name must be the bare host
            // name.
            if (std::strcmp(NetUtils::getFullHostName().c_str(), c.full) != 0) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private UTS namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(NetUtils, LocalAddressesLeaveOutLoopback) {
    UniStrArray list = NetUtils::getLocalIPAddresses();
    for (int i = 0; i < list.size(); ++i) {
        // Only IPv4 texts are listed, and no loopback address appears.
        EXPECT_TRUE(NetUtils::isIPv4Address(list.get(i).c_str())) << list.get(i).c_str();
        EXPECT_FALSE(list.get(i).startsWith("127.")) << list.get(i).c_str();
    }
}

TEST(NetUtils, MacAddressesAreTwelveUpperHexDigits) {
    UniStrArray list = NetUtils::getMACAddresses();
    for (int i = 0; i < list.size(); ++i) {
        UniStr m = list.get(i);
        // Exactly 12 characters, digits or A to F only, and not all zeros: no separators and no
        // lowercase.
        ASSERT_EQ(m.length(), 12) << m.c_str();
        EXPECT_STRNE(m.c_str(), "000000000000");
        for (int k = 0; k < 12; ++k) {
            char c = m.c_str()[k];
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << m.c_str();
        }
    }
}

TEST(NetUtils, NameServersFromResolvConf) {
    char path[] = "/tmp/vorlix_resolvXXXXXX";
    // mkstemp replaces the six X characters and creates the file; the descriptor is closed and the
    // path is reopened as a stream for writing.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path);
        f << "# comment\n"
             "search example.org\n"
             "nameserver 192.0.2.53\n"
             "; nameserver 192.0.2.99\n"
             "nameserver ::1\n"
             "nameserver   198.51.100.7   \n"
             "nameserver 203.0.113.1\n";  // fourth entry: the resolver ignores it
    }
    auto servers = netplatform::readNameServers(path);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], "192.0.2.53");
    EXPECT_EQ(servers[1], "198.51.100.7");
    unlink(path);
    // No server named at all: the resolver's own default.
    auto fallback = netplatform::readNameServers("/nonexistent/resolv.conf");
    // A file that cannot be opened yields the single default 127.0.0.1.
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0], "127.0.0.1");
    // The live list only holds IPv4 texts.
    UniStrArray live = NetUtils::getDNSServers();
    for (int i = 0; i < live.size(); ++i) EXPECT_TRUE(NetUtils::isIPv4Address(live.get(i).c_str()));
}

// The kernel's choice for a destination, by connecting a datagram socket
// (nothing is sent).
static uint32_t sourceTowards(uint32_t dst) {
    // Connecting a UDP socket makes the kernel pick a route and a source address without sending
    // anything, so the port number does not matter. The result is 0 when connect fails, for
    // example with no route.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(dst);
    uint32_t result = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        // getsockname reports the source address the kernel chose, converted here to host order.
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        result = ntohl(local.sin_addr.s_addr);
    }
    close(fd);
    return result;
}

TEST(NetUtils, BestInterfaceAgreesWithKernel) {
    // For a loopback destination the chosen address must be the loopback address itself.
    EXPECT_EQ(NetUtils::getBestInterface(0x7F000001u), 0x7F000001u);
    // A documentation address: routed through the default route when there
    // is one, else unreachable (0 and the "not found" message).
    const uint32_t dst = 0xC0000201u;  // 192.0.2.1
    // stdout is captured because the function prints a message when it finds no source address.
    testing::internal::CaptureStdout();
    uint32_t best = NetUtils::getBestInterface(dst);
    std::string out = testing::internal::GetCapturedStdout();
    uint32_t expect = sourceTowards(dst);
    EXPECT_EQ(best, expect);
    if (expect == 0) {
        EXPECT_EQ(out, "GetBestInterface: RTA_IFA field not found.\n");
    } else {
        EXPECT_EQ(out, "");
    }
}

// In an empty network namespace nothing is routed: 0 and the message.
TEST(NetUtils, BestInterfaceWithoutRoute) {
    char path[] = "/tmp/vorlix_routeXXXXXX";
    int out = mkstemp(path);
    ASSERT_GE(out, 0);
    // stdout is flushed before the fork so that buffered output is not written twice, once by each
    // process.
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        // The child's output goes into the temporary file so the parent can read it after waitpid.
        dup2(out, STDOUT_FILENO);
        // The child exits 0 only if the call returned 0, meaning no source address in an empty
        // namespace.
        _exit(NetUtils::getBestInterface(0xC0000201u) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The file is read after the child has exited, so it holds everything the child printed.
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    close(out);
    unlink(path);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "GetBestInterface: RTA_IFA field not found.\n");
}

TEST(NetUtils, InitializeIgnoresSigpipe) {
    // initialize must set SIGPIPE to SIG_IGN, so a write to a closed socket returns an error
    // instead of ending the process. finalize leaves that setting in place, because the check runs
    // afterwards.
    EXPECT_TRUE(NetUtils::initialize());
    EXPECT_TRUE(NetUtils::finalize());
    struct sigaction sa {};
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    EXPECT_EQ(NetUtils::getQoSManager(), nullptr);
}

TEST(NetInterfaceArray, KeepsOrderAndRefusesOutOfRange) {
    // Capacity 1, so the third add must grow the storage. The arguments are kind, preference and
    // active flag, as the getters show.
    NetInterfaceArray* a = new NetInterfaceArray(1);
    a->add(16, 2, 1);
    a->add(1, 8, 0);
    a->add(1, 2, 1);  // grows past the initial capacity
    ASSERT_EQ(a->getCount(), 3);
    EXPECT_EQ(a->get(0)->getKind(), 16);
    EXPECT_EQ(a->get(1)->getPreference(), 8);
    EXPECT_EQ(a->get(1)->isActive(), 0);
    // get returns null for an index equal to the count and for a negative one.
    EXPECT_EQ(a->get(3), nullptr);
    EXPECT_EQ(a->get(-1), nullptr);
    a->release();  // deletes the entries (ASan checks)
}

TEST(ICMPMonitorListener, DefaultsDoNothing) {
    struct L : ICMPMonitorListener {};
    // An empty subclass compiles and runs, so both notification hooks have default bodies.
    L l;
    l.onICMPNotification1();
    l.onICMPNotification21();
}
