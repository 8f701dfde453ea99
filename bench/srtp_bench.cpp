// SRTP: protect and unprotect of 1200-byte RTP packets through our stage
// beside bare libsrtp with the same policy, so the cost of the stage (its
// lock, counters, error mask and the copy kept for restoring) shows as a
// ratio. DTLS-SRTP: full handshakes between two of our negotiators over
// loopback sessions beside openssl s_client against s_server.
#include <benchmark/benchmark.h>

#include <srtp2/srtp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/Wait.h"
#include "rtp/DtlsConnection.h"
#include "rtp/RtpStats.h"
#include "rtp/SrtpProcessor.h"
#include "rtp/tests/support/DtlsMedium.h"

namespace {

// Thirty bytes, the master key plus salt length that the AES-CM-128 suites take; the stage and
// bare libsrtp use the same bytes, so both runs do identical crypto.
const uint8_t kKey[30] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F, 0xA3, 0x2C, 0x06, 0xDE, 0x41,
                          0x39, 0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};
// The RTP fixed header is 12 bytes, so header plus payload make the 1200-byte packet that both
// round trips protect.
constexpr int kPayload = 1200 - 12;

// Writes a whole RTP packet: version 2 with no padding, extension or CSRCs, payload type 96 with
// the marker clear, the sequence number big-endian, a zero timestamp and a fixed SSRC.
void fillPacket(uint8_t* b, uint16_t sn) {
    b[0] = 0x80;
    b[1] = 96;
    b[2] = static_cast<uint8_t>(sn >> 8);
    b[3] = static_cast<uint8_t>(sn);
    std::memset(b + 4, 0, 4);
    std::memcpy(b + 8, "\x12\x34\x56\x78", 4);
    std::memset(b + 12, 0x5A, kPayload);
}

void BM_Srtp_RoundTrip_Ours(benchmark::State& state) {
    RtpStats st;
    SrtpProcessor tx(nullptr, &st), rx(nullptr, &st);
    SrtpContext c = nullptr;
    SrtpSuiteDescriptor* d = nullptr;
    // makePolicy writes a context and a suite descriptor through c and d; the second call
    // overwrites both, so tx must take the encrypt pair before it runs.
    SrtpProcessor::makePolicy(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, true, 0, kKey, 30, &c, &d);
    tx.setEncryptContext(c, d);
    SrtpProcessor::makePolicy(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, false, 0, kKey, 30, &c, &d);
    rx.setDecryptContext(c, d);
    // Leaves room past the 1200 bytes for the authentication tag that protect appends; the whole
    // capacity goes to protectRtp.
    std::vector<uint8_t> buf(1200 + SrtpProcessor::kMaxTrailer);
    uint16_t sn = 0;
    for (auto _ : state) {
        // A new sequence number each round, because the receiver's replay check refuses a packet
        // index it has already accepted.
        fillPacket(buf.data(), ++sn);
        int len = 1200;
        // len starts at 1200 and the same buffer is protected and then unprotected, so each round
        // costs exactly one of each.
        if (tx.protectRtp(buf.data(), len, static_cast<int>(buf.size())) != 0 || rx.unprotectRtp(buf.data(), len) != 0)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Srtp_RoundTrip_BareLibsrtp(benchmark::State& state) {
    srtp_init();
    auto make = [](bool outbound) {
        srtp_policy_t p;
        std::memset(&p, 0, sizeof p);
        // The same suite as the stage's policy for both RTP and RTCP, so the two benchmarks differ
        // only in the stage's own work.
        srtp_crypto_policy_set_from_profile_for_rtp(&p.rtp, srtp_profile_aes128_cm_sha1_80);
        srtp_crypto_policy_set_from_profile_for_rtcp(&p.rtcp, srtp_profile_aes128_cm_sha1_80);
        uint8_t key[30];
        std::memcpy(key, kKey, 30);
        // The key is copied into a writable array because the policy's key field is a non-const
        // pointer.
        p.key = key;
        // Wildcard SSRC matching, outbound for tx and inbound for rx, so the fixed SSRC of
        // fillPacket needs no stream set up in advance.
        p.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
        p.window_size = 128;
        srtp_t s = nullptr;
        srtp_create(&s, &p);
        return s;
    };
    srtp_t tx = make(true), rx = make(false);
    std::vector<uint8_t> buf(1200 + SRTP_MAX_TRAILER_LEN);
    uint16_t sn = 0;
    for (auto _ : state) {
        fillPacket(buf.data(), ++sn);
        int len = 1200;
        // srtp_protect grows len by the tag and srtp_unprotect shrinks it back to 1200.
        if (srtp_protect(tx, buf.data(), &len) != srtp_err_status_ok ||
            srtp_unprotect(rx, buf.data(), &len) != srtp_err_status_ok)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(buf.data());
    }
    srtp_dealloc(tx);
    srtp_dealloc(rx);
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- DTLS

using namespace dtls_test;

void BM_Dtls_Handshake_Negotiators(benchmark::State& state) {
    UniRef<AuthCertificate> ca(makeCertificate("a")), cb(makeCertificate("b"));
    // The fingerprints are handed over crosswise below: a checks b's certificate against fb, and b
    // checks a's against fa.
    const std::string fa = fingerprintOf(ca.get()), fb = fingerprintOf(cb.get());
    UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(kLoop, firstPort(30), firstPort(30) + 63, 0, 1, 2, kLoop));
    // Two sessions on one endpoint, each pointed at the other's RTP and RTCP ports, so the
    // handshake travels over loopback.
    UniRef<RtpSession> a(ep->openSession("AUDIO")), b(ep->openSession("AUDIO"));
    pointAt(a.get(), localRtpPort(b.get()), localRtcpPort(b.get()));
    pointAt(b.get(), localRtpPort(a.get()), localRtcpPort(a.get()));
    for (auto _ : state) {
        // New Medium objects each round, so every round is a full handshake from scratch.
        Medium ma(ca.get(), a.get()), mb(cb.get(), b.get());
        a->setListener(&ma);
        b->setListener(&mb);
        // b takes the server role and a the client role, each expecting the other's SHA-256
        // fingerprint.
        mb.start(DtlsNegotiator::ROLE_SERVER, AuthCertificate::FP_SHA256, fa);
        ma.start(DtlsNegotiator::ROLE_CLIENT, AuthCertificate::FP_SHA256, fb);
        if (!waitFor([&] { return ma.completed == 1 && mb.completed == 1; }, 5000))
            state.SkipWithError("handshake did not complete");
        // The listeners are cleared before ma and mb go out of scope at the end of the round, so
        // the sessions keep no pointer to a destroyed Medium.
        a->setListener(nullptr);
        b->setListener(nullptr);
    }
    a->shutdown();
    b->shutdown();
    state.SetItemsProcessed(state.iterations());
}

// Returns the raw std::system status, so zero means the shell command exited with status zero.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

void BM_Dtls_Handshake_OpensslCli(benchmark::State& state) {
    char tmpl[] = "/tmp/srtpbenchXXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    run("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=b -keyout " + dir + "/k.pem -out " + dir +
        "/c.pem >/dev/null 2>&1");
    // The port comes from a socket the system bound, closed here so s_server can bind the same
    // number.
    Udp probe;  // a port the system gave us, freed for s_server
    const int port = probe.port;
    ::close(probe.fd);
    probe.fd = -1;
    const std::string common = " -cert " + dir + "/c.pem -key " + dir + "/k.pem -use_srtp SRTP_AES128_CM_SHA1_80";
    // s_server quits when its input closes: it gets a pipe we hold open.
    int in[2];
    if (pipe(in) != 0) return;
    // exec makes the shell replace itself with openssl, so the forked pid is s_server itself and
    // the later SIGTERM reaches it.
    const std::string serverCmd = "exec openssl s_server -dtls -quiet -accept 127.0.0.1:" + std::to_string(port) +
                                  common + " >/dev/null 2>&1";
    const pid_t server = fork();
    if (server == 0) {
        // The read end becomes standard input and the child drops its copy of the write end, so
        // only the parent holds the pipe open.
        dup2(in[0], 0);
        close(in[1]);
        execl("/bin/sh", "sh", "-c", serverCmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // A fixed wait for s_server to bind, as nothing here checks that it is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // s_client reads /dev/null, so its input ends at once and it quits after the handshake; each
    // round therefore includes starting a whole process.
    const std::string client = "openssl s_client -dtls -connect 127.0.0.1:" + std::to_string(port) + common +
                               " </dev/null >/dev/null 2>&1";
    for (auto _ : state)
        if (run(client) != 0) state.SkipWithError("s_client failed");
    kill(server, SIGTERM);
    close(in[1]);
    waitpid(server, nullptr, 0);
    run("rm -rf " + dir);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Srtp_RoundTrip_Ours);
BENCHMARK(BM_Srtp_RoundTrip_BareLibsrtp);
// A fixed 20 rounds timed in real time, because the work runs in other threads or processes rather
// than on the benchmark thread's CPU.
BENCHMARK(BM_Dtls_Handshake_Negotiators)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Dtls_Handshake_OpensslCli)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
