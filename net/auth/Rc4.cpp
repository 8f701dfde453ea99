/*
 * Implements RC4 for Rc4State. setKey fills the 256-entry permutation from the key and resets the
 * indices. crypt advances the indices and XORs one key-stream byte into each data byte, and the
 * destructor zeroes the permutation.
 */
#include "net/auth/Rc4.h"

Rc4State::~Rc4State() {
    volatile uint32_t* v = m_s;
    for (int k = 0; k < 256; ++k) v[k] = 0;
    m_i = m_j = 0;
}

void Rc4State::setKey(const void* key, size_t keyLength) {
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for (uint32_t n = 0; n < 256; ++n) m_s[n] = n;
    uint32_t j = 0;
    // An empty key leaves the identity permutation, yet the state still counts as keyed.
    if (keyLength > 0) {
        for (uint32_t n = 0; n < 256; ++n) {
            j = (j + m_s[n] + k[n % keyLength]) & 0xFF;
            uint32_t t = m_s[n];
            m_s[n] = m_s[j];
            m_s[j] = t;
        }
    }
    m_i = m_j = 0;
    m_keyed = true;
}

// Works on copies of the indices and stores them back, so the next call continues the stream where
// this one stopped.
void Rc4State::crypt(const void* in, void* out, size_t length) {
    if (!m_keyed) return;
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    uint32_t i = m_i, j = m_j;
    for (size_t n = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + m_s[i]) & 0xFF;
        uint32_t t = m_s[i];
        m_s[i] = m_s[j];
        m_s[j] = t;
        dst[n] = static_cast<uint8_t>(src[n] ^ m_s[(m_s[i] + m_s[j]) & 0xFF]);
    }
    m_i = i;
    m_j = j;
}

// The temporary state's destructor zeroes it when the call returns.
void Rc4State::apply(const void* key, size_t keyLength, const void* in, void* out, size_t length) {
    Rc4State state;
    state.setKey(key, keyLength);
    state.crypt(in, out, length);
}
