#pragma once

#include <cstdint>
#include <string>

#include "base/streams/UniBody.h"

// One instant message as the signalling layer read it.
class TlcInstantMsg {
public:
    TlcInstantMsg() : body(UniStr("text/plain; charset=utf-8")) {}
    virtual ~TlcInstantMsg() = default;

    int32_t id = -1;
    std::string text;       // not filled in this engine
    std::string sender;     // the sender's URI
    std::string recipient;  // the recipient's URI
    std::string source;     // where it came from, "a.b.c.d:port"
    UniBody body;
};
