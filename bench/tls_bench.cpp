// TLS over loopback through AuthSSPI: full handshakes per second (our client
// against our server, the engine's RSA 2048 identity) and echo throughput on
// one session. Beside them, the openssl command's own figures from the same
// run: `openssl speed rsa2048` (the server's signing cost bounds handshakes)
// and `openssl s_time` new-connection rate against `openssl s_server`.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Shell.h"
#include "bench/support/Loopback.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"

namespace {

// Holds the certificate that both our server and the openssl comparison use. The PEM files in a
// mkdtemp directory exist so that the client and openssl can load it by path.
struct Identity {
    AuthCertificate* cert = nullptr;
    std::string dir;
    std::string certFile;
    std::string keyFile;

    Identity() {
        cert = new AuthCertificate("localhost", 1, 365, 2048, 1, 2, 4);
        char tmpl[] = "/tmp/vorlix-tlsbench-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        certFile = dir + "/cert.pem";
        keyFile = dir + "/key.pem";
        if (BIO* b = BIO_new_file(certFile.c_str(), "w")) {
            PEM_write_bio_X509(b, cert->getX509());
            BIO_free(b);
        }
        // Only for the openssl s_server comparison; removed at exit.
        if (BIO* b = BIO_new_file(keyFile.c_str(), "w")) {
            PEM_write_bio_PrivateKey(b, cert->getPrivateKey(), nullptr, nullptr, 0, nullptr, nullptr);
            BIO_free(b);
        }
    }
    // Removes both PEM files and their directory, then drops the certificate reference.
    ~Identity() {
        unlink(certFile.c_str());
        unlink(keyFile.c_str());
        rmdir(dir.c_str());
        cert->release();
    }
};

// A function-local static, so the key is made on the first call and torn down at exit. Each
// benchmark calls it before starting its server, which keeps key generation out of the timed loop.
Identity& identity() {
    static Identity id;
    return id;
}

// Describes an already connected TCP socket. Server and client sessions both use this same
// description of their fd.
AuthSocketInfo info(int fd) {
    AuthSocketInfo i;
    i.fd = fd;
    i.typeCode = AuthSSPI::SOCKET_TYPE_TCP_CLIENT;
    i.connected = true;
    return i;
}

// A new server session per connection, presenting the shared identity.
UniRef<AuthSSPI> serverSession() {
    UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
    s->setClientCertificate(identity().cert);
    return s;
}

// The client takes the self-signed certificate file as its CA and names "localhost", the name the
// certificate was made for.
UniRef<AuthSSPI> clientSession() {
    UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    s->setCAFile(identity().certFile.c_str());
    return s;
}

// Every iteration opens a new TCP connection with a new client session, so each one is a full
// handshake. The server callback runs one handshake per accepted fd.
void BM_TlsHandshake(benchmark::State& state) {
    identity();
    LoopbackServer server([](int fd) {
        setNoDelay(fd);
        serverSession()->handshake(info(fd));
    });
    for (auto _ : state) {
        int fd = connectLoopback(server.port());
        UniRef<AuthSSPI> client = clientSession();
        // A failed handshake marks the benchmark as errored with the session's error text.
        if (!client->handshake(info(fd))) state.SkipWithError(client->getLastErrorText());
        close(fd);
    }
    // kIsRate divides the iteration count by elapsed time, giving handshakes per second.
    state.counters["handshakes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TlsHandshake)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TlsEcho(benchmark::State& state) {
    identity();
    LoopbackServer server([](int fd) {
        setNoDelay(fd);
        UniRef<AuthSSPI> s = serverSession();
        // The echo loop writes back exactly what each read returned. It ends when a read returns
        // zero or less, or a write comes up short.
        if (!s->handshake(info(fd))) return;
        std::vector<char> buf(65536);
        for (;;) {
            int n = s->sslRead(info(fd), buf.data(), static_cast<int>(buf.size()));
            if (n <= 0 || s->sslWrite(info(fd), buf.data(), n) != n) return;
        }
    });
    const int size = static_cast<int>(state.range(0));
    int fd = connectLoopback(server.port());
    UniRef<AuthSSPI> client = clientSession();
    if (!client->handshake(info(fd))) {
        state.SkipWithError(client->getLastErrorText());
        close(fd);
        return;
    }
    std::vector<char> out(static_cast<size_t>(size), 'x');
    std::vector<char> in(65536);
    // The reply can arrive in several reads, so reading continues until size bytes are back or a
    // read fails.
    for (auto _ : state) {
        if (client->sslWrite(info(fd), out.data(), size) != size) {
            state.SkipWithError("write failed");
            break;
        }
        int got = 0;
        while (got < size) {
            int n = client->sslRead(info(fd), in.data(), static_cast<int>(in.size()), 5000);
            if (n <= 0) break;
            got += n;
        }
        if (got < size) {
            state.SkipWithError("read failed");
            break;
        }
    }
    // Shutting the socket down makes the server's read return, so its echo loop ends.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    // Counts both directions. For example, Arg 16384 gives 32768 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_TlsEcho)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();

// openssl speed in machine-readable form: "+F2:<n>:2048:<sign>:<verify>", as
// operations per second (OpenSSL 3) or seconds per operation (older ones).
void BM_OpenSSLSpeedRsa2048(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = runShell("openssl speed -seconds 1 -mr rsa2048 2>/dev/null");
        auto pos = out.find("+F2:");
        double sign = 0, verify = 0;
        int idx = 0, bits = 0;
        if (pos == std::string::npos ||
            sscanf(out.c_str() + pos, "+F2:%d:%d:%lf:%lf", &idx, &bits, &sign, &verify) != 4 ||
            sign <= 0 || verify <= 0) {
            state.SkipWithError("openssl speed gave no figures");
            break;
        }
        // Values of 1 or more are taken as operations per second, and smaller ones are inverted as
        // seconds per operation. For example, 0.0005 s becomes 2000/s.
        state.counters["rsa2048_sign/s"] = sign >= 1 ? sign : 1.0 / sign;
        state.counters["rsa2048_verify/s"] = verify >= 1 ? verify : 1.0 / verify;
    }
}
BENCHMARK(BM_OpenSSLSpeedRsa2048)->Iterations(1)->Unit(benchmark::kSecond);

// openssl s_time new connections against openssl s_server with our identity.
void BM_OpenSSLSTime(benchmark::State& state) {
    // Listens on port 0 to have the kernel pick a free port, then closes it so that s_server can
    // bind the same number.
    int port = 0;
    int probe = listenLoopback(port);
    close(probe);
    std::string addr = "127.0.0.1:" + std::to_string(port);
    pid_t pid = fork();
    if (pid < 0) {
        state.SkipWithError("cannot start openssl s_server");
        return;
    }
    // Child: output goes to /dev/null, and exit code 127 is used only if exec fails.
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("openssl", "openssl", "s_server", "-accept", addr.c_str(), "-cert",
               identity().certFile.c_str(), "-key", identity().keyFile.c_str(), "-www", "-quiet",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until it listens.
    for (int i = 0; i < 100; ++i) {
        // Up to 100 attempts 20 ms apart, about 2 s, before timing starts regardless.
        int fd = connectLoopback(port);
        if (fd >= 0) {
            close(fd);
            break;
        }
        usleep(20000);
    }
    for (auto _ : state) {
        // s_time's own "<n> connections in <t>s" counts the client's user CPU
        // seconds, not wall time: time the run here, as for our handshakes.
        const auto started = std::chrono::steady_clock::now();
        std::string out = runShell("openssl s_time -connect " + addr + " -new -time 2 2>/dev/null");
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        auto pos = out.find("connections in");
        double connections = 0, seconds = 0;
        if (pos == std::string::npos) {
            state.SkipWithError("openssl s_time gave no figures");
            break;
        }
        // Moves back to the start of the line holding "connections in", so sscanf reads the
        // connection count in front of it.
        auto start = out.rfind('\n', pos);
        start = start == std::string::npos ? 0 : start + 1;
        // Only the connection count is used, divided by the wall time measured here.
        if (sscanf(out.c_str() + start, "%lf connections in %lfs", &connections, &seconds) == 2 &&
            wall > 0)
            state.counters["s_time_conn/wall_s"] = connections / wall;
    }
    // Stops the server and reaps it so that no child is left behind.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_OpenSSLSTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
