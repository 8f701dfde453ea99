/*
 * Turns each callback of the call handler into one text line in a list, such as "loginError <code>
 * <description>" or "incoming <number> <id>". All reads and writes of the list take the mutex.
 * take hands the lines over and empties the list. has looks for an exact line and leaves the list
 * as it is.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/CallHandler.h"

// Records every report of the call handler as a line of text.
class RecordingDelegate : public qel::CallHandlerDelegate {
public:
    void callHandlerInitializationError(qel::CallHandler&, const qel::CallHandlerError& e) override {
        // The code comes before the description, so a test matches the whole line, code and text
        // together.
        add("initializationError " + std::to_string(e.code) + " " + e.localizedDescription);
    }
    void callHandlerLoginError(qel::CallHandler&, const qel::CallHandlerError& e) override {
        add("loginError " + std::to_string(e.code) + " " + e.localizedDescription);
    }
    void callHandlerLoginSuccessful(qel::CallHandler&) override { add("loginSuccessful"); }
    void callHandlerLoginSuspended(qel::CallHandler&) override { add("loginSuspended"); }
    void callHandlerForcedLogout(qel::CallHandler&) override { add("forcedLogout"); }
    void callHandlerReceivedIncomingCall(qel::CallHandler&, const std::string& number, const std::string& id) override {
        add("incoming " + number + " " + id);
    }
    void callHandlerReceivedDialtone(qel::CallHandler&) override { add("dialtone"); }
    void callHandlerReceivedRing(qel::CallHandler&) override { add("ring"); }
    void callHandlerCallConnected(qel::CallHandler&) override { add("connected"); }
    void callHandlerCallTerminated(qel::CallHandler&) override { add("terminated"); }
    void callHandlerDroppedCall(qel::CallHandler&) override { add("dropped"); }

    // After the move, the source vector is valid but its contents are unspecified. clear makes
    // sure the next reports start from an empty list.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        auto out = std::move(reports);
        reports.clear();
        return out;
    }
    // Whole-string equality only: "loginError" alone never matches a line that carries a code and
    // text.
    bool has(const std::string& r) {
        std::lock_guard lock(mutex);
        for (auto& x : reports)
            if (x == r) return true;
        return false;
    }

private:
    void add(std::string r) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(r));
    }
    std::mutex mutex;
    std::vector<std::string> reports;
};
