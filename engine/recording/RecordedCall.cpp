/*
 * Reads and writes one recording's metadata and exposes it as named text fields for a table row.
 * setFiles must come first: it stores the main file and derives every stream file path from it,
 * and the main file's extension then picks the format. A ".dat" main file is read as a 20-byte
 * binary header plus two length-prefixed texts; any other main file is read as a key file.
 * getFieldIndex turns a field name, with an optional "@pattern", into a column index. getValue,
 * getValueAt and compare all work from that index.
 */
#include "engine/recording/RecordedCall.h"

#include <cstring>
#include <string>

#include "base/streams/FileStream.h"
#include "base/config/UniConfig.h"
#include "base/time/UniTimeSpan.h"

namespace {

// Indexed by the Field enum. FIELD_START_TIME and FIELD_END_TIME have empty names, so getFieldName
// gives empty text for columns 6 and 7.
const char* const kFieldNames[RecordedCall::FIELD_COUNT] = {
    "name", "description", "start_date", "end_date", "delta", "size", "", "", "local_party", "remote_party",
    "remote_endpoint", "has_text_chat", "duration_seconds",
};

// Order matters: getEditableFields hands this array out as it stands, with a count of 5.
const char* const kEditable[] = {"name", "description", "local_party", "remote_party", "remote_endpoint"};

// Suffixes of the current kind's stream files, in stream slot order.
const char* const kStreamSuffix[RecordedCall::STREAM_COUNT] = {
    "_AI.zid", "_AO.zid", "_VI.zid", "_VO.zid", "_VH239I.zid", "_VH239O.zid", ".txt",
};

// An empty file returned by reference for out-of-range stream slots, so callers never get a
// dangling reference.
const UniFile kNoFile;

// Gives -1, 0 or 1 from two 64-bit sizes. Subtracting them and narrowing to int could flip the
// sign.
int sign64(int64_t a, int64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

// A key file value keeps to its line: CR, LF and NUL become blanks.
std::string oneLine(const UniStrAbstract& v) {
    // Builds a byte copy of the text so the three control characters can be replaced in place
    // before the value goes into a key file.
    std::string s(v.data(), static_cast<size_t>(v.length()));
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return s;
}

// A plain byte prefix test. "start_date@%H" and "start_dateX" both match "start_date".
bool startsWith(const UniStrAbstract& name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(name.length()) >= n && std::memcmp(name.data(), prefix, n) == 0;
}

// The pattern after '@', or null without one.
const char* patternOf(const UniStrAbstract& name) {
    // Looks only up to the first NUL of c_str(), and takes the first '@'. For "delta@%M:%S" this
    // yields "%M:%S".
    const char* at = std::strchr(name.c_str(), '@');
    return at ? at + 1 : nullptr;
}

// A pattern counts as a calendar pattern when any year, month or day directive appears anywhere in
// it. "%d %H" qualifies; "%H:%M" does not.
bool hasCalendarField(const char* pattern) {
    return std::strstr(pattern, "%Y") || std::strstr(pattern, "%y") || std::strstr(pattern, "%m") ||
           std::strstr(pattern, "%d");
}

// Microseconds are dropped. 1 day and 5 seconds gives 86405.
int64_t totalSeconds(const UniTimeSpan& span) {
    return static_cast<int64_t>(span.getDays()) * 86400 + span.getSeconds();
}

// The older kind's header is little-endian. Bytes {0x34, 0x12} read as 0x1234.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Only the low 16 bits of v are written, so a value above 65535 wraps.
void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads exactly n bytes; false when the file ends first.
bool readFully(ReaderFile& in, void* out, int n) {
    // read may return fewer bytes than asked, so the loop keeps going until n bytes arrive. A zero
    // or negative return counts as end of file.
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        int got = in.read(p, n);
        if (got <= 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

// A length-prefixed text of the older kind: at most the cap, below 1 empty.
bool readOlderText(ReaderFile& in, UniStr& out) {
    uint8_t len[4];
    if (!readFully(in, len, 4)) return false;
    // The length is read as signed, so a stored value with the high bit set is negative and gives
    // empty text. The cap is applied before the empty test, so buf always has room for n bytes.
    int32_t n = static_cast<int32_t>(get32(len));
    if (n > RecordedCall::kOlderTextMax) n = RecordedCall::kOlderTextMax;
    if (n < 1) {
        out = UniStr();
        return true;
    }
    char buf[RecordedCall::kOlderTextMax];
    if (!readFully(in, buf, n)) return false;
    out = UniStr(std::string_view(buf, static_cast<size_t>(n)));
    return true;
}

bool writeOlderText(WriterFile& out, const UniStr& text) {
    // Longer texts are cut to 255 bytes, and the written length says so. A zero length writes no
    // body.
    const int n = text.length() > RecordedCall::kOlderTextMax ? RecordedCall::kOlderTextMax : text.length();
    uint8_t len[4];
    put32(len, static_cast<uint32_t>(n));
    if (out.write(len, 4) != 4) return false;
    return n == 0 || out.write(text.data(), n) == n;
}

}  // namespace

// Defaulted members give the empty row the header describes.
RecordedCall::RecordedCall() = default;

RecordedCall::RecordedCall(const RecordedCall& other)
    : UniRecordInt(other),
      m_mainFile(other.m_mainFile),
      m_name(other.m_name),
      m_description(other.m_description),
      m_startDate(other.m_startDate),
      m_endDate(other.m_endDate),
      m_localParty(other.m_localParty),
      m_remoteParty(other.m_remoteParty),
      m_remoteEndpoint(other.m_remoteEndpoint),
      m_hasTextChat(other.m_hasTextChat) {
    // The stream file array is copied one element at a time in the body, since a raw array cannot
    // be copied in the member initializer list.
    for (int i = 0; i < STREAM_COUNT; ++i) m_streams[i] = other.m_streams[i];
}

RecordedCall::~RecordedCall() = default;

void RecordedCall::setFiles(const UniFile& mainFile) {
    // Clearing all slots first means that switching from a current-kind file to an older-kind one
    // leaves no stale stream paths. For "call1.rec" the slots become "call1_AI.zid" through
    // "call1_VH239O.zid" and "call1.txt".
    m_mainFile = mainFile;
    const UniPath folder = mainFile.getFolder();
    const std::string base = mainFile.getName(false).c_str();
    for (UniFile& f : m_streams) f = UniFile();
    // The older kind has only received audio and received video, named ".psa" and ".psv"; the
    // other five slots stay empty.
    if (isOlderKind()) {
        m_streams[STREAM_AI] = UniFile(folder, UniStr(std::string_view(base + ".psa")));
        m_streams[STREAM_VI] = UniFile(folder, UniStr(std::string_view(base + ".psv")));
        return;
    }
    for (int i = 0; i < STREAM_COUNT; ++i) m_streams[i] = UniFile(folder, UniStr(std::string_view(base + kStreamSuffix[i])));
}

bool RecordedCall::isOlderKind() const { return m_mainFile.getExtension() == "dat"; }

const UniFile& RecordedCall::getStreamFile(int stream) const {
    return stream >= 0 && stream < STREAM_COUNT ? m_streams[stream] : kNoFile;
}

bool RecordedCall::loadInfo() {
    // An empty path is rejected before exists() is asked. A row on which setFiles was never called
    // therefore fails instead of probing some default path.
    if (m_mainFile.getFullPath().isEmpty() || !m_mainFile.exists()) return false;
    return isOlderKind() ? loadOlder() : loadKeyFile();
}

bool RecordedCall::saveInfo() { return isOlderKind() ? saveOlder() : saveKeyFile(); }

bool RecordedCall::loadKeyFile() {
    UniConfig cfg;
    cfg.setFileName(m_mainFile.getFullPath().c_str());
    if (!cfg.reload()) return false;
    // A file without "id" gives key -1. readFolder treats that as "no key" and saves the row once
    // the table has taken it.
    m_key = cfg.getInt("id", -1);
    m_name = cfg.getString("name", kUnknown);
    m_description = cfg.getString("description", "");
    m_startDate = UniDate(cfg.getString("start_date", ""), UniDate::FORMAT_COMPACT);
    m_endDate = UniDate(cfg.getString("end_date", ""), UniDate::FORMAT_COMPACT);
    m_localParty = cfg.getString("local_party", kUnknown);
    m_remoteParty = cfg.getString("remote_party", kUnknown);
    m_remoteEndpoint = cfg.getString("remote_endpoint", "");
    // The chat flag is never read from the key file. It is true only when the chat stream file is
    // named and exists, so it depends on setFiles having run first.
    const UniFile& chat = m_streams[STREAM_CHAT];
    m_hasTextChat = !chat.getFullPath().isEmpty() && chat.exists();
    return true;
}

bool RecordedCall::saveKeyFile() {
    // has_text_chat is not written, since loading derives it from the chat file. The dates are
    // produced by UniDate and need no oneLine cleaning.
    if (m_mainFile.getFullPath().isEmpty()) return false;
    UniConfig cfg;
    cfg.setFileName(m_mainFile.getFullPath().c_str());
    cfg.setInt("id", m_key);
    cfg.setString("name", oneLine(m_name).c_str());
    cfg.setString("description", oneLine(m_description).c_str());
    cfg.setString("start_date", m_startDate.toString(UniDate::FORMAT_COMPACT).c_str());
    cfg.setString("end_date", m_endDate.toString(UniDate::FORMAT_COMPACT).c_str());
    cfg.setString("local_party", oneLine(m_localParty).c_str());
    cfg.setString("remote_party", oneLine(m_remoteParty).c_str());
    cfg.setString("remote_endpoint", oneLine(m_remoteEndpoint).c_str());
    return cfg.save();
}

// The older kind stores no key, parties or endpoint. Only dates, name and description change here,
// and nothing is assigned unless the header and both texts were read.
bool RecordedCall::loadOlder() {
    ReaderFile in(m_mainFile.getFullPath().c_str());
    if (in.getLastError() != 0) return false;
    uint8_t head[20];
    if (!readFully(in, head, 20)) return false;
    int v[8];
    // Eight 16-bit fields fill bytes 0 to 15. Bytes 16 to 19 hold the duration in milliseconds.
    for (int i = 0; i < 8; ++i) v[i] = get16(head + 2 * i);
    const uint32_t durationMs = get32(head + 16);
    // year, month, weekday, day, hour, minute, second, millisecond
    UniDate start(v[0], v[1], v[3], v[4], v[5], v[6], v[7], v[2], 0, UniDate::FORMAT_COMPACT);
    UniDate end(start);
    // The end date is the start plus the stored duration. 83500 ms is split into 83 seconds and a
    // remainder of 500, scaled to 500000.
    end.add(UniTimeSpan(0, durationMs / 1000u, (durationMs % 1000u) * 1000u));
    UniStr name, description;
    if (!readOlderText(in, name) || !readOlderText(in, description)) return false;
    m_startDate = start;
    m_endDate = end;
    m_name = name;
    m_description = description;
    return true;
}

bool RecordedCall::saveOlder() {
    WriterFile out(m_mainFile.getFullPath().c_str(), WriterFile::MODE_TRUNCATE);
    if (out.getLastError() != 0) return false;
    uint8_t head[20];
    const int v[8] = {m_startDate.getYear(),   m_startDate.getMonth(),  m_startDate.getWeekday(),
                      m_startDate.getDay(),    m_startDate.getHour(),   m_startDate.getMinute(),
                      m_startDate.getSecond(), m_startDate.getMillisecond()};
    for (int i = 0; i < 8; ++i) put16(head + 2 * i, v[i]);
    // The span goes back to milliseconds and is truncated to 32 bits. 1 day, 2 s and 3000 µs gives
    // 86400000 + 2000 + 3 = 86402003.
    const UniTimeSpan span = m_endDate.diff(m_startDate);
    const int64_t ms = static_cast<int64_t>(span.getDays()) * 86400000 + static_cast<int64_t>(span.getSeconds()) * 1000 +
                       span.getMicros() / 1000;
    put32(head + 16, static_cast<uint32_t>(ms));
    // The date values go out without a check; the rest must be written whole.
    out.write(head, 16);
    if (out.write(head + 16, 4) != 4) return false;
    if (!writeOlderText(out, m_name) || !writeOlderText(out, m_description)) return false;
    // The texts are only complete on disk once flush succeeds, so its result is the method's
    // result.
    return out.flush();
}

bool RecordedCall::deleteFiles() {
    // Stream files are removed whenever their path is set, missing or not. Their results are
    // ignored, so only the main file decides the return value.
    bool removed = m_mainFile.remove();
    for (UniFile& f : m_streams)
        if (!f.getFullPath().isEmpty()) f.remove();
    m_hasTextChat = false;
    return removed;
}

UniStr RecordedCall::getQuotedFileName() const {
    std::string s = "\"";
    s += m_mainFile.getName(false).c_str();
    s += "\"";
    return UniStr(std::string_view(s));
}

int64_t RecordedCall::getTotalSize() const {
    // Files with an empty path are skipped, and sizes of zero or below add nothing, so missing
    // files count as 0.
    int64_t total = 0;
    auto add = [&](const UniFile& f) {
        if (f.getFullPath().isEmpty()) return;
        const int64_t n = f.getSize();
        if (n > 0) total += n;
    };
    add(m_mainFile);
    for (const UniFile& f : m_streams) add(f);
    return total;
}

// An unknown name gives empty text. A pattern after '@' applies only to the date and delta
// columns; "size@..." ignores it and falls through to getValueAt.
UniStr RecordedCall::getValue(const UniStrAbstract& field) const {
    const int column = getFieldIndex(field);
    if (column < 0) return UniStr();
    const char* pattern = patternOf(field);
    if (pattern) {
        switch (column) {
        case FIELD_START_DATE:
        case FIELD_START_TIME: return m_startDate.format(pattern);
        case FIELD_END_DATE:
        case FIELD_END_TIME: return m_endDate.format(pattern);
        case FIELD_DELTA: return m_endDate.diff(m_startDate).format(pattern);
        default: break;
        }
    }
    return getValueAt(column);
}

UniStr RecordedCall::getValueAt(int column) const {
    switch (column) {
    case FIELD_NAME: return m_name;
    case FIELD_DESCRIPTION: return m_description;
    case FIELD_START_DATE:
    case FIELD_START_TIME: return m_startDate.toString();
    case FIELD_END_DATE:
    case FIELD_END_TIME: return m_endDate.toString();
    // Without a pattern, delta is shown as hours, minutes and seconds.
    case FIELD_DELTA: return m_endDate.diff(m_startDate).format("%H:%M:%S");
    case FIELD_SIZE: return UniStr(std::string_view(std::to_string(getTotalSize())));
    case FIELD_LOCAL_PARTY: return m_localParty;
    case FIELD_REMOTE_PARTY: return m_remoteParty;
    case FIELD_REMOTE_ENDPOINT: return m_remoteEndpoint;
    case FIELD_HAS_TEXT_CHAT: return UniStr(m_hasTextChat ? "true" : "false");
    case FIELD_DURATION_SECONDS:
        return UniStr(std::string_view(std::to_string(totalSeconds(m_endDate.diff(m_startDate)))));
    default: return UniStr();
    }
}

UniStr RecordedCall::getFieldName(int column) const {
    return column >= 0 && column < FIELD_COUNT ? UniStr(kFieldNames[column]) : UniStr();
}

bool RecordedCall::setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) {
    // The five editable texts are stored as given, and has_text_chat is parsed with toBool. Any
    // other name returns false and changes nothing.
    if (name == "name") m_name = value;
    else if (name == "description") m_description = value;
    else if (name == "local_party") m_localParty = value;
    else if (name == "remote_party") m_remoteParty = value;
    else if (name == "remote_endpoint") m_remoteEndpoint = value;
    else if (name == "has_text_chat") m_hasTextChat = value.toBool();
    else return false;
    return true;
}

bool RecordedCall::acceptsField(const UniStrAbstract& name) const {
    for (const char* e : kEditable)
        if (name == e) return true;
    return false;
}

bool RecordedCall::hasField(const UniStrAbstract& name) const { return getFieldIndex(name) >= 0; }

int RecordedCall::getFieldIndex(const UniStrAbstract& name) const {
    // These names must match exactly, so "name@x" is not a name field. The date, delta and size
    // names below match by prefix, so they can carry a pattern.
    static const int kExact[] = {FIELD_NAME,          FIELD_DESCRIPTION,     FIELD_LOCAL_PARTY,
                                 FIELD_REMOTE_PARTY,  FIELD_REMOTE_ENDPOINT, FIELD_HAS_TEXT_CHAT,
                                 FIELD_DURATION_SECONDS};
    for (int i : kExact)
        if (name == kFieldNames[i]) return i;
    const char* pattern = patternOf(name);
    // A name without '@' counts as a calendar name. "start_date" maps to FIELD_START_DATE and
    // "start_date@%H:%M" maps to FIELD_START_TIME.
    const bool calendar = !pattern || hasCalendarField(pattern);
    if (startsWith(name, "start_date")) return calendar ? FIELD_START_DATE : FIELD_START_TIME;
    if (startsWith(name, "end_date")) return calendar ? FIELD_END_DATE : FIELD_END_TIME;
    if (startsWith(name, "delta")) return FIELD_DELTA;
    if (startsWith(name, "size")) return FIELD_SIZE;
    return -1;
}

int RecordedCall::compare(int column, const UniRecord& otherRecord) const {
    // A row of another type always sorts as greater.
    const auto* other = dynamic_cast<const RecordedCall*>(&otherRecord);
    if (!other) return 1;
    // The other date takes this date's year, month and day, so the comparison only sees the time
    // of day. 09:00 on one day sorts before 08:00 on any other? No: it sorts after it.
    auto timeOfDay = [](const UniDate& mine, const UniDate& theirs) {
        UniDate t(theirs);
        t.setYear(mine.getYear());
        t.setMonth(mine.getMonth());
        t.setDay(mine.getDay());
        return mine.compare(t);
    };
    switch (column) {
    case FIELD_NAME: return m_name.compareToIgnoreCase(other->m_name.c_str());
    case FIELD_DESCRIPTION: return m_description.compareToIgnoreCase(other->m_description.c_str());
    case FIELD_START_DATE: return m_startDate.compare(other->m_startDate);
    case FIELD_END_DATE: return m_endDate.compare(other->m_endDate);
    case FIELD_DELTA:
    case FIELD_DURATION_SECONDS:
        // Both columns compare the end-minus-start spans, so they order rows alike.
        return m_endDate.diff(m_startDate).compare(other->m_endDate.diff(other->m_startDate));
    case FIELD_SIZE: return sign64(getTotalSize(), other->getTotalSize());
    case FIELD_START_TIME: return timeOfDay(m_startDate, other->m_startDate);
    case FIELD_END_TIME: return timeOfDay(m_endDate, other->m_endDate);
    case FIELD_LOCAL_PARTY: return m_localParty.compareToIgnoreCase(other->m_localParty.c_str());
    case FIELD_REMOTE_PARTY: return m_remoteParty.compareToIgnoreCase(other->m_remoteParty.c_str());
    case FIELD_REMOTE_ENDPOINT: return m_remoteEndpoint.compareToIgnoreCase(other->m_remoteEndpoint.c_str());
    // Recordings without a chat sort first.
    case FIELD_HAS_TEXT_CHAT: return static_cast<int>(m_hasTextChat) - static_cast<int>(other->m_hasTextChat);
    default: return 0;
    }
}

UniRecord* RecordedCall::clone() const {
    // Key -1 means the copy does not carry the original row's key when it is added to a table.
    auto* copy = new RecordedCall(*this);
    copy->setKey(-1);
    return copy;
}

const char* const* RecordedCall::getEditableFields(int& count) {
    count = static_cast<int>(sizeof kEditable / sizeof kEditable[0]);
    return kEditable;
}
