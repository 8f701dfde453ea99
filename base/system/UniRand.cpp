/*
 * Fills buffers from the kernel's getrandom, falling back to /dev/urandom, and keeps a lazily
 * created, never-freed singleton whose mutex-guarded Mersenne Twister is seeded from those secure
 * bytes, or from the clock when they fail. next32, nextInt and nextDouble all draw through
 * nextByte, so 32 bits cost four engine outputs and four separate locks; nextBytes and secure32
 * bypass the engine.
 */
#include "base/system/UniRand.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

bool readUrandom(unsigned char* p, size_t length) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file and any other failure ends the loop; the result is true only when
        // every requested byte arrived.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == length;
}

}  // namespace

bool UniRand::secureBytes(void* buffer, size_t length) {
    if (length == 0) return true;
    if (!buffer) return false;
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::getrandom(p + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kernels without getrandom still have the device.
            if (readUrandom(p + done, length - done)) return true;
            // The whole buffer is zeroed, including bytes getrandom already wrote, so a caller
            // that ignores false gets no partly random data.
            std::memset(buffer, 0, length);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

uint32_t UniRand::secure32() {
    // On failure secureBytes zeroes v, so the result is then 0.
    uint32_t v = 0;
    secureBytes(&v, sizeof v);
    return v;
}

UniRand* UniRand::getInstance() {
    // Never destroyed: users may draw during process exit.
    static UniRand* instance = new UniRand();
    return instance;
}

UniRand::UniRand() {
    uint32_t seed = 0;
    if (!secureBytes(&seed, sizeof seed)) seed = static_cast<uint32_t>(time(nullptr));
    setSeed(seed);
}

UniRand::~UniRand() = default;

bool UniRand::setSeed(uint32_t seed) {
    if (!m_seedingAllowed) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seed = seed;
    m_engine.seed(seed);
    return true;
}

uint32_t UniRand::getSeed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seed;
}

int UniRand::nextByte() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_engine() & 0xFF);
}

uint32_t UniRand::next32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint32_t>(nextByte());
    return v;
}

int UniRand::nextInt(int low, int high) {
    if (low >= high) return 0;
    // Example: nextInt(1, 6) gives span 6 and r in 0..2^31-1, so the result is 1 + r % 6, within
    // 1..6.
    const int64_t span = static_cast<int64_t>(high) - low + 1;
    const int64_t r = static_cast<int64_t>(next32() & 0x7FFFFFFFu);
    return static_cast<int>(low + r % span);
}

double UniRand::nextDouble(double low, double high) {
    if (!(low < high)) return 0.0;
    // Dividing by 2^32-1 lets next32() == 0xFFFFFFFF land exactly on high, which makes the range
    // inclusive.
    return (high - low) * static_cast<double>(next32()) / 4294967295.0 + low;
}

bool UniRand::nextBytes(void* buffer, int length) {
    if (length <= 0) return length == 0;
    return secureBytes(buffer, static_cast<size_t>(length));
}
