#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"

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

// The named loggers at one level into one capturing appender ("%m") for
// the life of the object.
class LoggersCapture {
public:
    explicit LoggersCapture(std::initializer_list<const char*> names, int level = UniLogger::DEBUG)
        : m_appender(new CaptureAppender("%m")) {
        for (const char* name : names) {
            UniLogger* logger = UniLogger::getLogger(name);
            logger->addAppender(m_appender);
            logger->setLevel(level);
            m_loggers.push_back(logger);
        }
    }
    ~LoggersCapture() {
        for (UniLogger* logger : m_loggers) {
            logger->removeAllAppenders();
            logger->setLevel(UniLogger::OFF);
        }
        m_appender->release();
    }
    LoggersCapture(const LoggersCapture&) = delete;
    LoggersCapture& operator=(const LoggersCapture&) = delete;

    // Every line so far, each followed by "\n".
    std::string all() {
        std::string text;
        for (const std::string& line : m_appender->lines()) text += line + "\n";
        return text;
    }
    // Lines that contain part.
    int count(const std::string& part) {
        int n = 0;
        for (const std::string& line : m_appender->lines())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }

private:
    CaptureAppender* m_appender;
    std::vector<UniLogger*> m_loggers;
};
