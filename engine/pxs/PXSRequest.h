#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/json/JSON.h"
#include "base/strings/UniStr.h"
#include "net/http/HttpActionResult.h"

class HttpAction;
class UniLogger;
class VorlixCore;

// One user-agent API request of the address book or the calls log to the
// PXS, framed and sent by the configuration store (login, "index" rules,
// time-outs, error texts). A series of loads passes one shared action so
// that its kept-alive connection carries every request.
class PXSRequest {
public:
    // shared: settings and connection to start from, and to hand back.
    PXSRequest(VorlixCore* core, const char* api, HttpAction* shared = nullptr);
    ~PXSRequest();
    PXSRequest(const PXSRequest&) = delete;
    PXSRequest& operator=(const PXSRequest&) = delete;

    void add(const char* name, const UniStrAbstract& value);
    void add(const char* name, const char* value);
    // Blocks for the exchange. index: sent when not empty and replaced by
    // the answer's. False with the error text.
    bool send(UniStr& index, UniStr& error);
    bool send(UniStr& error);
    // The answer of the last send (empty before).
    const HttpActionResult& answer() const { return m_answer; }

    // A fresh action with keep-alive for a series of loads.
    static std::unique_ptr<HttpAction> makeShared();

private:
    VorlixCore* m_core;
    HttpAction* m_shared;
    std::unique_ptr<HttpAction> m_action;
    HttpActionResult m_answer;
    UniStr m_prepareError;
    bool m_prepared = false;
};

// The error text of an answer without the index the request asked for.
inline constexpr const char* kNoIndexInAnswer = "Index not specified in the response";

// The entries of a "load all" or search answer: every key but "res" with
// its value, in the answer's own order.
std::vector<std::pair<UniStr, UniStr>> answerEntries(const HttpActionResult& answer);
// The pieces of a ";"-separated index list, empty ones dropped.
std::vector<UniStr> splitIndexes(const UniStr& indexes);

// Reads the elements of one entry array of an answer. Every failure is
// logged at ERROR with the answer's key and value and left in error.
class PXSArrayReader {
public:
    PXSArrayReader(UniLogger* logger, const UniStr& key, const UniStr& value, UniStr& error)
        : m_logger(logger), m_key(key), m_value(value), m_error(error) {}
    // The value parses as an array, else the message (key, value).
    bool isArray(const char* message);
    // Element index as a string / boolean, else the message (key, value).
    bool string(int index, UniStr& out, const char* message);
    bool flag(int index, bool& out, const char* message);
    // Logs the message with one text; false.
    bool fail(const char* message, const UniStr& text);

private:
    bool failEntry(const char* message);

    UniLogger* m_logger;
    const UniStr& m_key;
    const UniStr& m_value;
    UniStr& m_error;
    JSON_array m_array;
};
