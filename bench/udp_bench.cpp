// UDP datagram rate on loopback: through the socket streams (writer's
// writeTo, reader's readFrom with addresses) beside plain sendto/recvfrom.
// Each iteration sends one datagram and receives it, so nothing is dropped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "base/core/UniRef.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// Both sockets bind to loopback port 0 so the kernel picks free ports, and the receiver's chosen
// port becomes the destination.
void BM_UdpStreams(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    UniRef<DSocketUDP> tx(new DSocketUDP()), rx(new DSocketUDP());
    tx->bind(kLoopback, 0);
    rx->bind(kLoopback, 0);
    UniRef<WriterDSocket> w(tx->getWriter());
    UniRef<ReaderDSocket> r(rx->getReader());
    const int port = rx->getLocalPort();
    // The 64 KiB receive buffer is larger than every datagram size used.
    std::vector<char> out(size, 'x'), in(65536);
    sockaddr_in from{};
    for (auto _ : state) {
        if (w->writeTo(out.data(), size, kLoopback, port, 0) != size) {
            state.SkipWithError("write failed");
            break;
        }
        socklen_t len = sizeof(from);
        int n = r->readFrom(in.data(), static_cast<int>(in.size()), reinterpret_cast<sockaddr*>(&from), &len,
                            nullptr, nullptr);
        // Each datagram must come back whole; any other length ends the run with an error.
        if (n != size) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
}

// The same loop on raw sockets, with no stream objects, for comparison with BM_UdpStreams.
void BM_UdpPlain(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    // sin_port stays 0, so each bind takes an ephemeral port.
    bind(tx, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    sockaddr_in to{};
    socklen_t tl = sizeof(to);
    // Reads the port the kernel gave rx into to, which sendto then targets.
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &tl);
    std::vector<char> out(size, 'x'), in(65536);
    sockaddr_in from{};
    for (auto _ : state) {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
        if (sendto(tx, out.data(), out.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != size) {
            state.SkipWithError("sendto failed");
            break;
        }
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(rx, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != size) {
            state.SkipWithError("recvfrom failed");
            break;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
    close(tx);
    close(rx);
}

}  // namespace

// Datagram sizes in bytes, the same set for both variants.
BENCHMARK(BM_UdpStreams)->Arg(64)->Arg(512)->Arg(1400);
BENCHMARK(BM_UdpPlain)->Arg(64)->Arg(512)->Arg(1400);
