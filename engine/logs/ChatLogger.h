#pragma once

#include <cstdint>

#include "base/time/UniDate.h"
#include "base/containers/UniRecord.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniTable.h"

class RecordedCall;
class UniLogger;
class VorlixCore;
class WriterFile;

// One text message of a call.
class ChatMsg : public UniRecordInt {
public:
    enum Direction { DIRECTION_UNKNOWN = -1, DIRECTION_INCOMING = 0, DIRECTION_OUTGOING = 1 };
    enum Field { FIELD_DATE = 0, FIELD_AUTHOR = 1, FIELD_DIRECTION = 2, FIELD_BODY = 3, FIELD_COUNT = 4 };

    // Dated now (local time).
    ChatMsg();
    ChatMsg(const UniDate& date, const UniStrAbstract& author, int direction, const UniStrAbstract& body);

    // "incoming", "outgoing", "" for anything else.
    static const char* getDirectionName(int direction);
    // Ignoring case; -1 for an unknown name.
    static int getDirectionFromName(const char* name);

    const UniDate& getDate() const noexcept { return m_date; }
    void setDate(const UniDate& v) { m_date = v; }
    const UniStr& getAuthor() const noexcept { return m_author; }
    void setAuthor(const UniStrAbstract& v) { m_author = v; }
    void setAuthor(const char* v) { m_author = UniStr(v); }
    int getDirection() const noexcept { return m_direction; }
    void setDirection(int v) noexcept { m_direction = v; }
    const UniStr& getBody() const noexcept { return m_body; }
    void setBody(const UniStrAbstract& v) { m_body = v; }
    void setBody(const char* v) { m_body = UniStr(v); }

    int getFieldCount() const override { return FIELD_COUNT; }
    UniStr getValueAt(int column) const override;
    // "date", "author", "msg_direction", "msg_body".
    UniStr getFieldName(int column) const override;
    // Messages are not edited by name: always false.
    bool setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool hasField(const UniStrAbstract& name) const override;
    // A name beginning with "date" is the date.
    int getFieldIndex(const UniStrAbstract& name) const override;
    // Dates in time order, author and body ignoring case, direction by value.
    int compare(int column, const UniRecord& other) const override;
    // Same date, author, direction and body; no key.
    UniRecord* clone() const override;
    using UniRecord::compare;
    using UniRecord::getFieldIndex;
    using UniRecord::hasField;

private:
    UniDate m_date;
    UniStr m_author;
    int32_t m_direction = DIRECTION_UNKNOWN;
    UniStr m_body;
};

// The text messages of a call, kept beside the call's recording in its chat
// text file: one line per message, "date<TAB>author<TAB>direction<TAB>body".
// A tab, CR, LF or backslash inside the author or body is written as "\t",
// "\r", "\n" or "\\", so a message is always one line.
//
// A new message appends one line and flushes it; the whole file is
// rewritten (a temporary file renamed over it, so a crash never leaves half
// a file) on replace, at the end of a batch that changed the table and when
// the chat log goes. At most kMaxMessages are kept: the oldest goes first.
//
// Adds and file writes run on the caller's thread under the table lock.
class ChatLogger : public UniTableInt {
public:
    static constexpr int kMaxMessages = 1000;
    // Longest piece of a line read at once.
    static constexpr int kMaxLineRead = 2047;

    // Keeps a reference to the recording and marks it as having a chat;
    // with fileLess clear the chat file is read.
    ChatLogger(VorlixCore* core, bool fileLess, RecordedCall* recording);
    // Completes the recording's description and end date and rewrites the
    // file when it was written to.
    ~ChatLogger() override;

    bool addRecord(UniRecord* record) override;
    bool replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool removeRecord(UniRecord* record) override;
    bool removeAll() override;
    void setBatchUpdate(bool begin) override;

    // Reads the chat file into the table (replacing its messages); false
    // when file-less, when the file is missing or cannot be opened.
    bool loadFile();
    // Rewrites the whole file; false when file-less or on a write error.
    bool saveAll();
    // Appends one message; false when file-less or on a write error.
    bool appendLine(const ChatMsg& msg);

    RecordedCall* getRecordedCall() const noexcept { return m_recording.get(); }
    VorlixCore* getCore() const noexcept { return m_core; }
    int getMaxMessages() const noexcept { return m_maxMessages; }

    // The line of a message, without its line end.
    static UniStr formatLine(const ChatMsg& msg);
    // Parses a line; false for a line of three pieces or fewer.
    static bool parseLine(const char* line, ChatMsg& out);

private:
    bool openWriter();
    void completeRecording();

    VorlixCore* m_core;
    bool m_fileLess;
    UniRef<RecordedCall> m_recording;
    UniRef<WriterFile> m_writer;
    bool m_writerOpened = false;
    int m_maxMessages = kMaxMessages;
    bool m_pending = false;
    UniLogger* m_logger;
};
