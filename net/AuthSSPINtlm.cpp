// Security-context side of AuthSSPI (schemes "NTLM" and "Kerberos").
// Placeholder until the NTLM context lands: no token, nothing signed.
#include "net/AuthSSPI.h"

bool AuthSSPI::ntlmCreate() {
    m_ntlm = nullptr;
    return false;
}

void AuthSSPI::ntlmDestroy() { m_ntlm = nullptr; }

bool AuthSSPI::ntlmHandshake() {
    m_lastError = AUTH_ERR_UNIMPLEMENTED;
    return false;
}

UniStr AuthSSPI::getToken() { return UniStr(); }

int AuthSSPI::sign(const void*, int, void*, int) { return AUTH_ERR_UNIMPLEMENTED; }

uint32_t AuthSSPI::getSequenceNumber() { return 0; }

uint32_t AuthSSPI::nextSequenceNumber() { return 0; }

void AuthSSPI::setState(int) {}

int AuthSSPI::getState() { return 0; }
