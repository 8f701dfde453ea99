/*
 * Wraps one PXS user-agent API call. The constructor asks the configuration to prepare an
 * HttpAction for the API, add collects parameters, and send has the configuration carry it out and
 * keep the answer. An optional shared action carries connection state between requests: it is
 * copied in at construction and back after send. The free helpers and PXSArrayReader turn answers
 * into entries, index lists and checked array fields, logging each failure.
 */
#include "engine/pxs/PXSRequest.h"

#include <cstdio>

#include "base/containers/UniHashtable.h"
#include "base/logging/UniLogger.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/http/HttpAction.h"

PXSRequest::PXSRequest(VorlixCore* core, const char* api, HttpAction* shared)
    : m_core(core), m_shared(shared), m_action(std::make_unique<HttpAction>()) {
    if (shared) {
        *m_action = *shared;
        m_action->clearParameters();
    }
    VorlixCfg* cfg = core ? core->getCfg() : nullptr;
    // Without a core or configuration the request stays unprepared, and send reports this message.
    if (!cfg) {
        m_prepareError = "Cannot contact server";
        return;
    }
    m_prepared = cfg->preparePXSApiRequest(api, *m_action, m_prepareError);
}

PXSRequest::~PXSRequest() = default;

void PXSRequest::add(const char* name, const UniStrAbstract& value) { add(name, value.c_str()); }

void PXSRequest::add(const char* name, const char* value) {
    // Parameters are dropped on an unprepared request; a null value is sent as empty.
    if (m_prepared) m_action->addParameter(name, value ? value : "", true);
}

bool PXSRequest::send(UniStr& error) {
    UniStr none;
    return send(none, error);
}

bool PXSRequest::send(UniStr& index, UniStr& error) {
    // An unprepared request fails without contacting anything and returns the preparation error.
    if (!m_prepared) {
        error = m_prepareError;
        return false;
    }
    VorlixCfg* cfg = m_core->getCfg();
    const bool ok = cfg && cfg->sendPXSApiRequest(*m_action, index, m_answer, error);
    if (!cfg) error = "Cannot contact server";
    // The connection the exchange opened serves the next load.
    if (m_shared) *m_shared = *m_action;
    return ok;
}

std::unique_ptr<HttpAction> PXSRequest::makeShared() {
    auto action = std::make_unique<HttpAction>();
    action->setKeepAlive();
    return action;
}

std::vector<std::pair<UniStr, UniStr>> answerEntries(const HttpActionResult& answer) {
    std::vector<std::pair<UniStr, UniStr>> out;
    UniHashtable::Keys* keys = answer.getKeys();
    // The "res" key is left out; a null key set gives an empty list, and the key set is released
    // after use.
    for (int i = 0; keys && i < keys->size(); ++i) {
        const auto* key = dynamic_cast<const UniStrAbstract*>(keys->get(i));
        if (!key || *key == "res") continue;
        const UniStr name(key->c_str());
        out.emplace_back(name, answer.getValue(name));
    }
    if (keys) keys->release();
    return out;
}

std::vector<UniStr> splitIndexes(const UniStr& indexes) {
    std::vector<UniStr> out;
    const std::string text(indexes.c_str());
    size_t from = 0;
    // Empty pieces are skipped: "a;;b;" gives "a" and "b", and an empty text gives nothing.
    while (from <= text.size()) {
        size_t end = text.find(';', from);
        if (end == std::string::npos) end = text.size();
        if (end > from) out.emplace_back(text.substr(from, end - from).c_str());
        from = end + 1;
    }
    return out;
}

bool PXSArrayReader::failEntry(const char* message) {
    char buf[2048];
    // The message is a printf format with two %s, filled with the entry's key and then its value;
    // longer text is cut to fit 2048 bytes.
    std::snprintf(buf, sizeof buf, message, m_key.c_str(), m_value.c_str());
    m_error = buf;
    m_logger->error("%s", buf);
    return false;
}

bool PXSArrayReader::fail(const char* message, const UniStr& text) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, message, text.c_str());
    m_error = buf;
    m_logger->error("%s", buf);
    return false;
}

bool PXSArrayReader::isArray(const char* message) { return m_array.parse(m_value) || failEntry(message); }

bool PXSArrayReader::string(int index, UniStr& out, const char* message) {
    bool ok = false;
    // On failure out is left unchanged and the error names the entry.
    UniStr text = m_array.getStringAt(index, &ok);
    if (!ok) return failEntry(message);
    out = text;
    return true;
}

bool PXSArrayReader::flag(int index, bool& out, const char* message) {
    bool ok = false;
    const bool value = m_array.getBoolAt(index, &ok);
    if (!ok) return failEntry(message);
    out = value;
    return true;
}
