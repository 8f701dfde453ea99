#pragma once

#include <memory>
#include <string>

#include "base/logging/SyslogSender.h"
#include "base/logging/UniAppender.h"

// Sends each line as a syslog datagram (facility user) to
// "appender.<name>.RemoteHost" (default "127.0.0.1:514").
class UniSyslogAppender : public UniAppender {
public:
    UniSyslogAppender(const char* name, const UniConfig& config);
    ~UniSyslogAppender() override;

    void write(const UniLogRecord* record, const char* line) override;

    SyslogSender* getSender() const noexcept { return m_sender.get(); }

    // FATAL 0, ERROR 3, WARN 4, INFO 6, DEBUG 7, anything else 6.
    static int severityOf(int level);
    // "host:port" split at the first ':'; without one the whole text is the
    // host and the port is defaultPort.
    static void splitHostPort(const std::string& text, int defaultPort, std::string& host,
                              int& port);

private:
    std::unique_ptr<SyslogSender> m_sender;
};

// Keeps the tag of a log-cat output; there is no such log on this platform,
// so lines go nowhere.
class UniAndroidLogCatAppender : public UniAppender {
public:
    UniAndroidLogCatAppender(const char* name, const UniConfig& config);
    void write(const UniLogRecord* record, const char* line) override;
    const std::string& getTag() const noexcept { return m_tag; }

private:
    std::string m_tag;
};
