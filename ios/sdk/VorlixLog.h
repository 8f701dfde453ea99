#pragma once

#include <string>

#include "base/logging/UniLogger.h"

// The application's way into the engine's logs, on the category
// "Application". The *Msg forms take a finished text (the application
// formats with its own string tools); the others a printf format checked
// against its arguments when compiled. Levels: DEBUG 4, INFO 3, WARN 2,
// ERROR 1, FATAL 0.
class VorlixLog {
public:
    VorlixLog() = delete;

    static constexpr const char* kCategory = "Application";

    static void debugMsg(const std::string& text) { write(UniLogger::DEBUG, text); }
    static void infoMsg(const std::string& text) { write(UniLogger::INFO, text); }
    static void warnMsg(const std::string& text) { write(UniLogger::WARN, text); }
    static void errorMsg(const std::string& text) { write(UniLogger::ERROR, text); }
    static void fatalMsg(const std::string& text) { write(UniLogger::FATAL, text); }

    template <typename... Args>
    static void debug(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        logger()->debug(format, args...);
    }
    template <typename... Args>
    static void info(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        logger()->info(format, args...);
    }
    template <typename... Args>
    static void warn(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        logger()->warn(format, args...);
    }
    template <typename... Args>
    static void error(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        logger()->error(format, args...);
    }
    template <typename... Args>
    static void fatal(UniLogFormat<std::type_identity_t<Args>...> format, Args... args) {
        logger()->fatal(format, args...);
    }

private:
    static UniLogger* logger();
    static void write(int level, const std::string& text);
};
