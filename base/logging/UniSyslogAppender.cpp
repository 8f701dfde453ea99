/*
 * Holds a syslog appender and a log-cat appender. The syslog one reads LocalHost and RemoteHost,
 * splits each into host and port, and builds the SyslogSender that every write uses. The log-cat
 * one only keeps its tag.
 */
#include "base/logging/UniSyslogAppender.h"

#include <cstdlib>

#include "base/config/UniConfig.h"

UniSyslogAppender::UniSyslogAppender(const char* name, const UniConfig& config)
    : UniAppender(name, config) {
    // A missing key uses these defaults, and a value without a colon gets port 513 or 514.
    std::string local = config.getString(configKey(m_name, "LocalHost").c_str(), "localhost:513").c_str();
    std::string remote = config.getString(configKey(m_name, "RemoteHost").c_str(), "127.0.0.1:514").c_str();
    std::string lh, rh;
    int lp = 0, rp = 0;
    splitHostPort(local, 513, lh, lp);
    splitHostPort(remote, 514, rh, rp);
    m_sender = std::make_unique<SyslogSender>(lh.c_str(), lp, rh.c_str(), rp);
}

UniSyslogAppender::~UniSyslogAppender() = default;

void UniSyslogAppender::splitHostPort(const std::string& text, int defaultPort, std::string& host,
                                      int& port) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host = text;
        port = defaultPort;
        return;
    }
    host = text.substr(0, colon);
    // The port is atoi of the rest, so "host:abc" and "host:" both give port 0.
    port = atoi(text.c_str() + colon + 1);
}

int UniSyslogAppender::severityOf(int level) {
    switch (level) {
        case UniLogger::FATAL: return 0;
        case UniLogger::ERROR: return 3;
        case UniLogger::WARN: return 4;
        case UniLogger::INFO: return 6;
        case UniLogger::DEBUG: return 7;
        default: return 6;
    }
}

void UniSyslogAppender::write(const UniLogRecord* record, const char* line) {
    // A null record is sent with the INFO severity 6, and the facility is always 1.
    m_sender->send(1, severityOf(record ? record->level : UniLogger::INFO), line);
}

UniAndroidLogCatAppender::UniAndroidLogCatAppender(const char* name, const UniConfig& config)
    : UniAppender(name, config),
      m_tag(config.getString(configKey(m_name, "Tag").c_str(), "verizudodeziv").c_str()) {}

void UniAndroidLogCatAppender::write(const UniLogRecord*, const char*) {}
