#pragma once

#include <cstddef>
#include <cstdint>

// RC4 stream cipher state. setKey starts a fresh key stream; crypt runs it
// on, so consecutive calls continue the same stream.
class Rc4State {
public:
    Rc4State() = default;
    ~Rc4State();
    Rc4State(const Rc4State&) = default;
    Rc4State& operator=(const Rc4State&) = default;

    void setKey(const void* key, size_t keyLength);
    // XORs the key stream into length bytes; in and out may be the same.
    // Does nothing before setKey.
    void crypt(const void* in, void* out, size_t length);
    bool isKeyed() const noexcept { return m_keyed; }

    // One operation with a fresh stream.
    static void apply(const void* key, size_t keyLength, const void* in, void* out, size_t length);

private:
    uint32_t m_i = 0;
    uint32_t m_j = 0;
    uint32_t m_s[256] = {};
    bool m_keyed = false;
};
