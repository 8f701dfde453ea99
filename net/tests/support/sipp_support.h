#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "net/sockets/DSocketTCPServer.h"
#include "net/tests/support/tls_support.h"

// Drives sipp's built-in client scenario against a loopback server whose
// connection listener answers every request; shared by the tests that put a
// stream framing layer under real SIP traffic.
namespace sipp_test {

inline bool hasSipp() {
    return access("/usr/bin/sipp", X_OK) == 0 || access("/usr/local/bin/sipp", X_OK) == 0;
}

// The answering side needs: int port; count(method); atomics broken and
// unsent. Every call must come through whole (INVITE, ACK, BYE) with no
// message broken and no answer unsent.
template <class Answering>
void expectCallsThrough(Answering& harness, int calls) {
    auto* server = new DSocketTCPServer();
    ASSERT_TRUE(server->bind(0x7F000001, 0));
    harness.port = server->getLocalPort();
    ASSERT_TRUE(server->listen(&harness, 16, true));

    int exitCode = -1;
    const std::string out = tls_test::runSippClient(harness.port, calls, &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(harness.count("INVITE"), calls);
    EXPECT_EQ(harness.count("ACK"), calls);
    EXPECT_EQ(harness.count("BYE"), calls);
    EXPECT_EQ(harness.broken.load(), 0);
    EXPECT_EQ(harness.unsent.load(), 0);

    server->stop();
    server->release();
}

}  // namespace sipp_test
