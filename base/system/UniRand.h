#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>

// The process-wide random source.
//
// Two kinds of randomness:
// - secureBytes (and nextBytes, secure32, which use it) read the operating
//   system's cryptographic generator. Use it for every secret and every
//   identifier a peer must not guess: keys, nonces, tags, Call-IDs, branch
//   ids, DNS ids, masks, serials.
// - nextByte, next32, nextInt and nextDouble come from a fast seeded
//   generator, for values nobody needs to guess (port offsets, jitter).
class UniRand {
public:
    static UniRand* getInstance();

    virtual bool setSeed(uint32_t seed);
    virtual uint32_t getSeed() const;
    // 0..255
    virtual int nextByte();
    // Four nextByte results, the first in the most significant byte.
    virtual uint32_t next32();
    // low..high inclusive; 0 when low is not below high.
    virtual int nextInt(int low, int high);
    // low..high inclusive; 0.0 when low is not below high.
    virtual double nextDouble(double low, double high);
    // Fills the buffer from the cryptographic generator; false (buffer
    // zeroed) only when the system cannot give random bytes.
    virtual bool nextBytes(void* buffer, int length);

    virtual ~UniRand();

    // The one call for secret and unguessable bytes.
    static bool secureBytes(void* buffer, size_t length);
    static uint32_t secure32();

    UniRand(const UniRand&) = delete;
    UniRand& operator=(const UniRand&) = delete;

protected:
    UniRand();

private:
    mutable std::mutex m_mutex;
    std::mt19937 m_engine;
    uint32_t m_seed = 0;
    bool m_seedingAllowed = true;
};
