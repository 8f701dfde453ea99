#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/UniAppender.h"
#include "base/UniLogger.h"

// Appender that keeps every line it is given, for tests.
class CaptureAppender : public UniAppender {
public:
    explicit CaptureAppender(const char* pattern = "%p|%m") : UniAppender(pattern) {}
    void write(const UniLogRecord* record, const char* line) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.emplace_back(line);
        m_last = *record;
        m_last.time = nullptr;  // points into the caller's stack
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    // The record of the last line (its time left out).
    UniLogRecord last() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_last;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }
    bool contains(const std::string& part) {
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    UniLogRecord m_last;
};

// A logger at DEBUG with a capturing appender attached for the life of the
// object.
class LogCapture {
public:
    explicit LogCapture(const char* category) : m_logger(UniLogger::getLogger(category)) {
        m_appender = new CaptureAppender();
        m_logger->removeAllAppenders();
        m_logger->addAppender(m_appender);
        m_logger->setLevel(UniLogger::DEBUG);
    }
    ~LogCapture() {
        m_logger->removeAllAppenders();
        m_logger->setLevel(UniLogger::OFF);
        m_appender->release();
    }
    UniLogger* logger() { return m_logger; }
    CaptureAppender& appender() { return *m_appender; }

private:
    UniLogger* m_logger;
    CaptureAppender* m_appender;
};
