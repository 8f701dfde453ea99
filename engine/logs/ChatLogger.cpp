/*
 * Keeps a call's text messages in a table and mirrors them in the recording's chat file. ChatMsg
 * holds one message and exposes its date, author, direction and body as numbered or named columns.
 * ChatLogger appends one escaped line per added message through a writer opened on first use.
 * Inside a batch it only marks the table pending, so the end of the outermost batch rewrites the
 * whole file at once. loadFile reads the lines back through parseLine and unescape, and the
 * destructor completes the recording's description and end date before a last rewrite.
 */
#include "engine/logs/ChatLogger.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams/FileStream.h"
#include "base/config/UniConfig.h"
#include "base/logging/UniLogger.h"
#include "engine/recording/RecordedCall.h"

namespace {

// The order follows the Field enum, so kMsgFields[FIELD_BODY] is "msg_body".
const char* const kMsgFields[ChatMsg::FIELD_COUNT] = {"date", "author", "msg_direction", "msg_body"};

// Backslashes are doubled so an escape can always be told apart from text. A body that holds a
// backslash followed by t is written as three characters, backslash, backslash, t, and reads back
// unchanged.
void appendEscaped(std::string& out, const UniStrAbstract& text) {
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
}

// An unknown sequence stays as written, so a lone backslash of an older
// file reads as before.
UniStr unescape(const UniStr& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.length()));
    const char* p = text.data();
    const int n = text.length();
    for (int i = 0; i < n; ++i) {
        if (p[i] != '\\' || i + 1 >= n) {
            out += p[i];
            continue;
        }
        switch (p[i + 1]) {
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        // Only the backslash is kept here. continue skips the ++i below, so the next character is
        // read on its own: "\q" stays two characters, while "\\" becomes one backslash.
        default: out += p[i]; continue;
        }
        ++i;
    }
    return UniStr(std::string_view(out));
}

// "year-month-day hour:minute:second"; unreadable numbers give 0.
UniDate parseChatDate(const UniStr& text) {
    // Up to six numbers are read. After each one, the loop moves past the next '-', ' ' or ':'
    // separator. "1-2-3 4:5:6" fills the six values 1 to 6. Missing or unreadable parts stay 0.
    int v[6] = {0, 0, 0, 0, 0, 0};
    const char* p = text.c_str();
    for (int i = 0; i < 6 && *p; ++i) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // strtol returns a long, which can be wider than int, so the value is clamped to the int32
        // range before the cast.
        if (end != p) v[i] = static_cast<int>(n < INT32_MIN ? INT32_MIN : (n > INT32_MAX ? INT32_MAX : n));
        p = end;
        while (*p && !std::strchr("- :", *p)) ++p;
        if (*p) ++p;
    }
    return UniDate(v[0], v[1], v[2], v[3], v[4], v[5], 0, -1, 0, UniDate::FORMAT_FIXED);
}

// The first count characters of a UTF-8 text, never cutting one in half.
UniStr firstChars(const UniStr& text, int count) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so each step moves past one lead byte
    // and all its continuation bytes. A two-byte "é" counts as one character. A count of 0 gives
    // an empty text.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    int i = 0;
    const int n = text.length();
    while (i < n && count > 0) {
        ++i;
        while (i < n && (p[i] & 0xC0) == 0x80) ++i;
        --count;
    }
    return text.substring(0, i);
}

}  // namespace

// ------------------------------------------------------------------ ChatMsg

ChatMsg::ChatMsg() : m_date(true) {}

ChatMsg::ChatMsg(const UniDate& date, const UniStrAbstract& author, int direction, const UniStrAbstract& body)
    : m_date(date), m_author(author), m_direction(direction), m_body(body) {}

const char* ChatMsg::getDirectionName(int direction) {
    switch (direction) {
    case DIRECTION_INCOMING: return "incoming";
    case DIRECTION_OUTGOING: return "outgoing";
    default: return "";
    }
}

int ChatMsg::getDirectionFromName(const char* name) {
    if (!name) return DIRECTION_UNKNOWN;
    if (strcasecmp(name, "incoming") == 0) return DIRECTION_INCOMING;
    if (strcasecmp(name, "outgoing") == 0) return DIRECTION_OUTGOING;
    return DIRECTION_UNKNOWN;
}

// An unknown direction gives an empty column, the same as getDirectionName.
UniStr ChatMsg::getValueAt(int column) const {
    switch (column) {
    case FIELD_DATE: return m_date.toString();
    case FIELD_AUTHOR: return m_author;
    case FIELD_DIRECTION: return UniStr(getDirectionName(m_direction));
    case FIELD_BODY: return m_body;
    default: return UniStr();
    }
}

UniStr ChatMsg::getFieldName(int column) const {
    return column >= 0 && column < FIELD_COUNT ? UniStr(kMsgFields[column]) : UniStr();
}

bool ChatMsg::setValueImpl(const UniStrAbstract&, const UniStrAbstract&) { return false; }

bool ChatMsg::hasField(const UniStrAbstract& name) const {
    for (const char* f : kMsgFields)
        if (name == f) return true;
    return false;
}

int ChatMsg::getFieldIndex(const UniStrAbstract& name) const {
    // Only "date" is matched as a prefix; the other names must match exactly.
    if (name.startsWith("date")) return FIELD_DATE;
    if (name == "author") return FIELD_AUTHOR;
    if (name == "msg_direction") return FIELD_DIRECTION;
    if (name == "msg_body") return FIELD_BODY;
    return -1;
}

int ChatMsg::compare(int column, const UniRecord& otherRecord) const {
    const auto* other = dynamic_cast<const ChatMsg*>(&otherRecord);
    // A record that is not a ChatMsg always compares as smaller than this message.
    if (!other) return 1;
    switch (column) {
    case FIELD_DATE: return m_date.compare(other->m_date);
    case FIELD_AUTHOR: return m_author.compareToIgnoreCase(other->m_author.c_str());
    // Directions are -1, 0 or 1, so the difference stays in -2..2.
    case FIELD_DIRECTION: return m_direction - other->m_direction;
    case FIELD_BODY: return m_body.compareToIgnoreCase(other->m_body.c_str());
    default: return 0;
    }
}

UniRecord* ChatMsg::clone() const { return new ChatMsg(m_date, m_author, m_direction, m_body); }

// --------------------------------------------------------------- ChatLogger

ChatLogger::ChatLogger(VorlixCore* core, bool fileLess, RecordedCall* recording)
    : m_core(core),
      m_fileLess(fileLess),
      m_recording(UniRef<RecordedCall>::retain(recording)),
      m_logger(UniLogger::getLogger("VorlixCore")) {
    // The chat file is read inside the constructor, so the table holds the file's messages from
    // the start.
    if (m_recording) m_recording->setValue("has_text_chat", "true");
    if (!m_fileLess) loadFile();
}

ChatLogger::~ChatLogger() {
    // completeRecording needs both the writer state and the recording, so it runs before either is
    // dropped.
    completeRecording();
    m_writer = nullptr;
    m_recording = nullptr;
}

void ChatLogger::completeRecording() {
    if (!m_recording) return;
    // Only an empty description is filled in. It becomes the first 16 characters of the first
    // message plus "...": "Hello there, how are you" gives "Hello there, how...". With no messages
    // it stays "Chat". getRecordAt hands back a reference, which is released afterwards.
    if (m_recording->getDescription().isEmpty()) {
        UniStr description("Chat");
        if (UniRecord* first = getRecordAt(0)) {
            const auto* msg = dynamic_cast<const ChatMsg*>(first);
            if (msg) {
                description = firstChars(msg->getBody(), 16);
                description.append("...");
            }
            first->release();
        }
        m_recording->setDescription(description);
    }
    if (!m_recording->getEndDate().isValid()) m_recording->setEndDate(UniDate(true));
    // The file is rewritten only if a writer was ever opened or a full rewrite succeeded.
    if (m_writerOpened) saveAll();
}

// Anything that is not a ChatMsg is refused. Inside a batch, an added message only marks the table
// pending and the message limit is not applied. Outside a batch, the oldest record at index 0 is
// dropped once the count passes kMaxMessages, and just the new line is appended.
bool ChatLogger::addRecord(UniRecord* record) {
    auto* msg = dynamic_cast<ChatMsg*>(record);
    if (!msg) return false;
    lock();
    const bool in = UniTable::addRecord(record);
    if (getBatchCount() > 0) {
        if (in) m_pending = true;
    } else if (in) {
        if (size() > m_maxMessages) UniTable::removeRecordAt(0);
        appendLine(*msg);
    }
    unlock();
    return in;
}

bool ChatLogger::replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) {
    auto* oldMsg = dynamic_cast<ChatMsg*>(oldRecord);
    auto* newMsg = dynamic_cast<ChatMsg*>(newRecord);
    if (!oldMsg || !newMsg) return false;
    lock();
    // The new message takes the old one's key so that it keeps its place. A line cannot be edited
    // in place, so the whole file is rewritten.
    newMsg->setKey(oldMsg->getKey());
    const bool ok = UniTable::replaceRecord(oldRecord, newRecord);
    if (ok) saveAll();
    unlock();
    return ok;
}

bool ChatLogger::removeRecord(UniRecord* record) {
    lock();
    const bool ok = UniTable::removeRecord(record);
    // Outside a batch, a removal writes nothing to the file.
    if (ok && getBatchCount() > 0) m_pending = true;
    unlock();
    return ok;
}

bool ChatLogger::removeAll() {
    // This takes no lock and writes no file; it always returns true.
    UniTable::removeAll();
    return true;
}

void ChatLogger::setBatchUpdate(bool begin) {
    lock();
    // The save runs before the table's own setBatchUpdate lowers the count. A count of 1 at an end
    // therefore means the outermost batch is closing: with two nested batches, the first end does
    // nothing and the second one saves.
    if (!begin && getBatchCount() == 1 && m_pending) {
        m_pending = false;
        saveAll();
    }
    UniTable::setBatchUpdate(begin);
    unlock();
}

// The date and the direction are written as they are; only the author and body are escaped. An
// unknown direction leaves its column empty, as in "1-02-03 04:05:06\tme\t\thi".
UniStr ChatLogger::formatLine(const ChatMsg& msg) {
    const UniDate& d = msg.getDate();
    char date[96];
    std::snprintf(date, sizeof date, "%d-%02d-%02d %02d:%02d:%02d\t", d.getYear(), d.getMonth(), d.getDay(), d.getHour(),
                  d.getMinute(), d.getSecond());
    std::string line = date;
    appendEscaped(line, msg.getAuthor());
    line += '\t';
    line += ChatMsg::getDirectionName(msg.getDirection());
    line += '\t';
    appendEscaped(line, msg.getBody());
    return UniStr(std::string_view(line));
}

// The text is split at every tab, and the last piece runs to the NUL. At least four pieces are
// needed: "d\ta\tincoming" has three and is refused. Pieces after the fourth are ignored. Trimming
// runs before unescaping, so blanks at the edges of the author or body are lost, while an escaped
// "\t" there survives.
bool ChatLogger::parseLine(const char* line, ChatMsg& out) {
    std::vector<UniStr> pieces;
    const char* start = line;
    for (const char* p = line;; ++p) {
        if (*p == '\t' || *p == '\0') {
            pieces.emplace_back(std::string_view(start, static_cast<size_t>(p - start)));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    if (pieces.size() <= 3) return false;
    for (UniStr& piece : pieces) piece = piece.trim();
    out.setDate(parseChatDate(pieces[0]));
    out.setAuthor(unescape(pieces[1]));
    out.setDirection(ChatMsg::getDirectionFromName(pieces[2].c_str()));
    out.setBody(unescape(pieces[3]));
    return true;
}

bool ChatLogger::openWriter() {
    if (m_writer) return true;
    // Without a recording the path is empty.
    const UniStr path = m_recording ? m_recording->getStreamFile(RecordedCall::STREAM_CHAT).getFullPath() : UniStr();
    // The first open starts the file afresh; after a full rewrite the file
    // already holds the table, so later lines go after it.
    errno = 0;
    UniRef<WriterFile> w(new WriterFile(path.c_str(), m_writerOpened ? WriterFile::MODE_APPEND
                                                                     : WriterFile::MODE_TRUNCATE));
    if (w->getLastError() != 0) {
        // errno is cleared before the open, so a non-zero errno here comes from this open and is
        // preferred to the file's own error code.
        const int code = errno != 0 ? errno : w->getLastError();
        m_logger->error("Error %d trying to open (write) chat history file \"%s\".", code, path.c_str());
        // No writer is kept: the next line tries again.
        return false;
    }
    m_writer = std::move(w);
    m_writerOpened = true;
    m_recording->saveInfo();
    return true;
}

bool ChatLogger::appendLine(const ChatMsg& msg) {
    if (m_fileLess) return false;
    lock();
    // The line counts as written only when the write took every byte and the flush succeeded.
    bool ok = openWriter();
    if (ok) {
        UniStr line = formatLine(msg);
        line.append("\n");
        ok = m_writer->write(line.data(), line.length()) == line.length() && m_writer->flush();
    }
    unlock();
    return ok;
}

// The recording's info is saved before the table lock is taken. ends[i] is the size of the data
// after record i, and a record that is not a ChatMsg adds nothing.
bool ChatLogger::saveAll() {
    if (m_fileLess || !m_recording) return false;
    m_recording->saveInfo();
    lock();
    const UniStr path = m_recording->getStreamFile(RecordedCall::STREAM_CHAT).getFullPath();
    std::string data;
    std::vector<size_t> ends;
    for (UniRecord* r : m_records) {
        if (const auto* msg = dynamic_cast<const ChatMsg*>(r)) {
            const UniStr line = formatLine(*msg);
            data.append(line.data(), static_cast<size_t>(line.length()));
            data += '\n';
        }
        ends.push_back(data.size());
    }
    // A new file renamed over the old one: a crash leaves the old file or
    // the new one, never half of one.
    int written = 0;
    const int rc = path.isEmpty() ? -2 : UniConfig::writeFileAtomically(path.c_str(), data, written);
    bool ok = rc == 0;
    // Here -2 stands for the empty path, and it is logged as an open error.
    if (rc == -2) {
        m_logger->error("Error %d trying to open (write) chat history file \"%s\".", errno, path.c_str());
    } else if (!ok) {
        // The bytes written point to the first message that did not fit. With lines of 10, 20 and
        // 30 bytes, ends are 10, 30 and 60; if 35 bytes were written, the index is 2.
        size_t index = 0;
        while (index < ends.size() && ends[index] <= static_cast<size_t>(written)) ++index;
        m_logger->error("Error saving chat log message[%d].", static_cast<int>(index));
    }
    if (ok) {
        // The old writer points at the replaced file; the next line opens
        // the new one for appending.
        m_writer = nullptr;
        m_writerOpened = true;
    }
    unlock();
    return ok;
}

bool ChatLogger::loadFile() {
    if (m_fileLess || !m_recording) return false;
    const UniFile& file = m_recording->getStreamFile(RecordedCall::STREAM_CHAT);
    const UniStr path = file.getFullPath();
    if (path.isEmpty() || !file.exists()) return false;
    errno = 0;
    UniRef<ReaderFile> in(new ReaderFile(path.c_str(), ReaderFile::MODE_TEXT));
    if (in->getLastError() != 0) {
        const int code = errno != 0 ? errno : in->getLastError();
        m_logger->error("Error %d trying to open (read) chat history file \"%s\".", code, path.c_str());
        return false;
    }
    lock();
    // The table is cleared only after the file opened. UniTable::addRecord is used directly, so
    // loading neither appends lines nor applies the message limit.
    UniTable::removeAll();
    // A line is read in pieces until its end: a message is as long as its
    // writer made it.
    char buf[kMaxLineRead + 1];
    std::string line;
    int lineNo = 0;
    for (;;) {
        line.clear();
        bool read = false;
        while (in->readLine(buf, sizeof buf, false)) {
            read = true;
            line += buf;
            if (!line.empty() && line.back() == '\n') break;
        }
        if (!read) break;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Empty lines are counted but skipped, so the line numbers in warnings match the file's
        // own lines. Corrupt lines are logged, and the load still returns true.
        ++lineNo;
        if (line.empty()) continue;
        auto* msg = new ChatMsg();
        if (parseLine(line.c_str(), *msg)) {
            UniTable::addRecord(msg);
        } else {
            m_logger->warn("Chat log file is corrupted at line %d: \"%s\"", lineNo, line.c_str());
        }
        msg->release();
    }
    unlock();
    return true;
}
