#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A text setting with a fixed limit of characters: longer values are cut,
// as the fixed buffers the peers and stored settings were sized for.
template <size_t N>
class TlcText {
public:
    static constexpr size_t kMaxLength = N;

    TlcText() = default;
    TlcText(std::string_view text) { assign(text); }
    TlcText(const char* text) { assign(text ? std::string_view(text) : std::string_view()); }
    TlcText& operator=(std::string_view text) { assign(text); return *this; }
    TlcText& operator=(const char* text) { assign(text ? std::string_view(text) : std::string_view()); return *this; }
    TlcText& operator=(const std::string& text) { assign(text); return *this; }

    const std::string& str() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    size_t length() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }
    operator const std::string&() const { return m_text; }
    bool operator==(std::string_view other) const { return m_text == other; }

private:
    void assign(std::string_view text) { m_text.assign(text.substr(0, N)); }
    std::string m_text;
};
