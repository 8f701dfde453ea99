#pragma once

class SIPMessage;

// Client authentication toward servers. For now only what the builders of
// the transaction layer need.
class SIPAuth {
public:
    // Copies the Digest Authorization and Proxy-Authorization fields of
    // from into to, so that an ACK or CANCEL carries the credentials of its
    // INVITE. Other schemes stay behind.
    static void copyDigestCredentials(SIPMessage* from, SIPMessage* to);
};
