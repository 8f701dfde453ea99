#pragma once

#include <optional>
#include <string>

// The shared pasteboard the edit menu cuts and copies to and pastes from.
// One text at a time, process-wide; main thread only.
class UIPasteboard {
public:
    static UIPasteboard& generalPasteboard();

    // The text on the pasteboard; nullopt when nothing was put there.
    std::optional<std::string> string() const { return m_string; }
    void setString(std::string text) { m_string = std::move(text); }
    // Empties the pasteboard (for tests).
    void clear() { m_string.reset(); }

private:
    std::optional<std::string> m_string;
};
