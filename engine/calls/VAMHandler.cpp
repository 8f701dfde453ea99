#include "engine/calls/VAMHandler.h"

#include <cstdlib>
#include <utility>

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpActionResult.h"

namespace {

// A key of the answer through a 128-byte buffer, with its default.
long answerNumber(const HttpActionResult& a, const char* key, const char* def) {
    char buf[128];
    if (a.getValue(key, buf, sizeof buf) <= 0) return std::strtol(def, nullptr, 10);
    return std::strtol(buf, nullptr, 10);
}

UniStr userPart(const UniStr& alias) {
    const int at = alias.indexOf('@');
    if (at < 0) return alias;
    return UniStr(std::string_view(alias.c_str(), static_cast<size_t>(at)));
}

}  // namespace

VAMHandler::VAMHandler(VorlixCore* core) : m_logger(UniLogger::getLogger("VAMHandler")), m_core(core) {
    if (m_core && m_core->getCfg()) setPollInterval(m_core->getCfg()->getParams());
}

VAMHandler::~VAMHandler() { removeTimer(); }

bool VAMHandler::removeTimer() {
    UniTimer* timer;
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        timer = std::exchange(m_timer, nullptr);
    }
    if (timer == nullptr) return false;
    timer->removeListener(this);
    timer->stopAndWait();
    delete timer;
    return true;
}

int VAMHandler::getPollPeriod() const {
    std::lock_guard<std::mutex> g(m_timerLock);
    return m_timer ? m_timer->getPeriod() : 0;
}

bool VAMHandler::setPollInterval(const VorlixCfgParams& params) {
    m_unread = 0;
    if (params.URL_VAM.isEmpty()) {
        if (removeTimer() && m_core) m_core->onVAMUnreadCount(0);
        return false;
    }
    const int interval =
        params.VAMPollInterval < kMinPollMs ? kMinPollMs
        : params.VAMPollInterval > 0x7FFFFFFF ? 0x7FFFFFFF
                                              : static_cast<int>(params.VAMPollInterval);
    m_logger->info("Setting VAM check poll interval to %d millis", interval);
    std::lock_guard<std::mutex> g(m_timerLock);
    if (m_timer) {
        m_timer->setPeriod(interval);
        m_timer->restart();
    } else {
        m_timer = new UniTimer(kTimerName, interval, 1);
        m_timer->addListener(this);
        m_timer->start();
    }
    return true;
}

void VAMHandler::onEvent(EvEvent* event) {
    if (event == nullptr || event->getDescriptor() == nullptr ||
        event->getDescriptor()->getId() != UniTimerEvDesc::kId)
        return;
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        if (event->getProducer() != m_timer) return;
    }
    poll();
}

UniStr VAMHandler::mailboxId(const VorlixCfgParams& p) const {
    if (m_core && m_core->getProductInfo().mode() == ProductInfo::MODE_PROVISIONED) {
        // An alias that starts with "@" has no user part: the whole alias.
        return p.sip_alias.indexOf('@') == 0 ? p.sip_alias : userPart(p.sip_alias);
    }
    const bool sipAddress = UniStr(p.URL_VAM.view().substr(0, 4)).equalsIgnoreCase("sip:");
    if (!sipAddress && p.useH323) {
        EndpointHandler* h = m_core ? m_core->getH323EndpointHandler() : nullptr;
        if (h == nullptr) return UniStr();
        const UniStr e164 = h->getE164();
        h->release();
        return e164;
    }
    EndpointHandler* h = m_core ? m_core->getSIPEndpointHandler() : nullptr;
    if (h == nullptr) return UniStr();
    const UniStr alias = h->getLocalAlias();
    h->release();
    return userPart(alias);
}

void VAMHandler::poll() {
    const VorlixCfgParams p = m_core && m_core->getCfg() ? m_core->getCfg()->getParams() : VorlixCfgParams();
    uint32_t count = 0;
    if (!p.URL_VAM.isEmpty()) {
        UniStr address = p.URL_VAM;
        if (!address.startsWith("http://") && !address.startsWith("https://"))
            address = UniStr((std::string("http://") + address.c_str()).c_str());
        const UniStr mailbox = mailboxId(p);
        m_logger->debug("Checking VAM messages for mailboxID=\"%s\"", mailbox.c_str());
        UrlList list;
        list.add(address);
        HttpAction action(list);
        action.addParameter("mailboxID", mailbox.c_str(), true);
        HttpActionResult* answer = action.execute(kTimeoutMs, kTimeoutMs);
        if (answer == nullptr || answer->isError()) {
            m_logger->error("Failed to check VAM messages for mailboxID=\"%s\". Error %s \"%s\"", mailbox.c_str(),
                            answer ? answer->getValue("errorNumber").c_str() : "",
                            answer ? answer->getValue("errorDescription").c_str() : "");
        } else {
            const long unread = answerNumber(*answer, "UNREAD_MSGS", "0");
            const long read = answerNumber(*answer, "READ_MSGS", "0");
            long period = answerNumber(*answer, "POLL_INTERVAL", "30000");
            if (period < kMinPollMs) period = kMinPollMs;
            if (period > 0x7FFFFFFF) period = 0x7FFFFFFF;
            {
                std::lock_guard<std::mutex> g(m_timerLock);
                if (m_timer) m_timer->setPeriod(static_cast<int>(period));
            }
            m_logger->debug("Checked VAM messages for mailboxID=\"%s\": unread=%d, read=%d", mailbox.c_str(),
                            static_cast<int>(unread), static_cast<int>(read));
            count = unread < 0 ? 0 : static_cast<uint32_t>(unread);
        }
    }
    setUnread(count);
}

void VAMHandler::setUnread(uint32_t count) {
    const uint32_t previous = m_unread.load();
    if (count == previous) return;
    m_unread = count;
    m_logger->info("Unread VAM messages count changed from %d to %d", static_cast<int>(previous),
                   static_cast<int>(count));
    if (m_core) m_core->onVAMUnreadCount(count);
}
