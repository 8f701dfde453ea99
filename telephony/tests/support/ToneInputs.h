/*
 * Collects telephone-event input from onUserInput: each text is appended to one running string and
 * each mode to a list, under one mutex, so texts and modes return matching copies from any thread.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "telephony/call/RFC2833Handler.h"

// Records the tones a telephone-event handler reports, from any thread.
class ToneInputs : public RFC2833Listener {
public:
    void onUserInput(const UniStr& text, int mode) override {
        std::lock_guard<std::mutex> g(m_mutex);
        // Texts are concatenated with no separator, so the string shows the order of arrival;
        // modes keeps one entry per callback.
        m_texts += text.c_str();
        m_modes.push_back(mode);
    }
    std::string texts() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_texts;
    }
    std::vector<int> modes() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_modes;
    }

private:
    std::mutex m_mutex;
    std::string m_texts;
    std::vector<int> m_modes;
};
