#pragma once

#include <cstdint>

#include "base/time/UniDate.h"
#include "base/system/UniFile.h"
#include "base/containers/UniRecord.h"
#include "base/strings/UniStr.h"

// One recording: a main file carrying the metadata, one ZID packet file per
// recorded stream and a chat text file, all named after the main file and
// kept beside it. The row offers its metadata as named text fields for
// listing, sorting and editing.
//
// Two kinds of main file exist. The current kind (".rec") is a key file of
// "key = value" lines; the older kind (".dat") is a small binary header
// followed by a length-prefixed name and description. The remote party's
// URI and display name reach the key file, so a value loses its CR, LF and
// NUL (each becomes a blank): a remote party cannot add keys to the file.
//
// A row has no lock: it is used under the recorded-call list's lock or by
// the one thread that created it.
class RecordedCall : public UniRecordInt {
public:
    // Stream slots; the older kind fills only STREAM_AI (".psa") and
    // STREAM_VI (".psv").
    enum Stream {
        STREAM_AI = 0,      // audio received
        STREAM_AO = 1,      // audio sent
        STREAM_VI = 2,      // people video received
        STREAM_VO = 3,      // people video sent
        STREAM_VH239I = 4,  // presentation received
        STREAM_VH239O = 5,  // presentation sent
        STREAM_CHAT = 6,    // chat text
        STREAM_COUNT = 7,
    };
    // Text field indexes (getValueAt, compare).
    enum Field {
        FIELD_NAME = 0,
        FIELD_DESCRIPTION = 1,
        FIELD_START_DATE = 2,
        FIELD_END_DATE = 3,
        FIELD_DELTA = 4,
        FIELD_SIZE = 5,
        FIELD_START_TIME = 6,  // start date sorted by time of day
        FIELD_END_TIME = 7,    // end date sorted by time of day
        FIELD_LOCAL_PARTY = 8,
        FIELD_REMOTE_PARTY = 9,
        FIELD_REMOTE_ENDPOINT = 10,
        FIELD_HAS_TEXT_CHAT = 11,
        FIELD_DURATION_SECONDS = 12,
        FIELD_COUNT = 13,
    };
    // The older kind's header: the fixed part before the name.
    static constexpr int kOlderHeaderMin = 28;
    // Longest name or description the older kind reads or writes.
    static constexpr int kOlderTextMax = 255;
    static constexpr const char* kUnknown = "[unknown]";

    // Empty row: key -1, no files, empty texts, no chat.
    RecordedCall();
    // Copies every field, the key included; the copy has its own count of 1.
    RecordedCall(const RecordedCall& other);
    RecordedCall& operator=(const RecordedCall&) = delete;
    ~RecordedCall() override;

    // Stores the main file and names the seven stream files after it.
    void setFiles(const UniFile& mainFile);
    // The main file's extension is "dat".
    bool isOlderKind() const;
    // True when the metadata was read; false when the main file is missing,
    // an older-kind file is short or unreadable, or a key file cannot be read.
    bool loadInfo();
    // True when the metadata was written in full.
    bool saveInfo();
    // Deletes the main file and the stream files and clears the chat flag;
    // true when the main file went.
    bool deleteFiles();
    // The base name (no extension) between double quotes, for messages.
    UniStr getQuotedFileName() const;
    // Bytes of the main file and the stream files; missing files count 0.
    int64_t getTotalSize() const;

    const UniFile& getMainFile() const noexcept { return m_mainFile; }
    // Empty for a slot the kind has no file for (or out of range).
    const UniFile& getStreamFile(int stream) const;

    const UniStr& getName() const noexcept { return m_name; }
    void setName(const UniStrAbstract& v) { m_name = v; }
    void setName(const char* v) { m_name = UniStr(v); }
    const UniStr& getDescription() const noexcept { return m_description; }
    void setDescription(const UniStrAbstract& v) { m_description = v; }
    void setDescription(const char* v) { m_description = UniStr(v); }
    const UniDate& getStartDate() const noexcept { return m_startDate; }
    void setStartDate(const UniDate& v) { m_startDate = v; }
    const UniDate& getEndDate() const noexcept { return m_endDate; }
    void setEndDate(const UniDate& v) { m_endDate = v; }
    const UniStr& getLocalParty() const noexcept { return m_localParty; }
    void setLocalParty(const UniStrAbstract& v) { m_localParty = v; }
    void setLocalParty(const char* v) { m_localParty = UniStr(v); }
    const UniStr& getRemoteParty() const noexcept { return m_remoteParty; }
    void setRemoteParty(const UniStrAbstract& v) { m_remoteParty = v; }
    void setRemoteParty(const char* v) { m_remoteParty = UniStr(v); }
    const UniStr& getRemoteEndpoint() const noexcept { return m_remoteEndpoint; }
    void setRemoteEndpoint(const UniStrAbstract& v) { m_remoteEndpoint = v; }
    void setRemoteEndpoint(const char* v) { m_remoteEndpoint = UniStr(v); }
    bool hasTextChat() const noexcept { return m_hasTextChat; }
    void setHasTextChat(bool v) noexcept { m_hasTextChat = v; }

    // Row interface. Names read: "name", "description", "local_party",
    // "remote_party", "remote_endpoint", "has_text_chat" and
    // "duration_seconds" exactly; "start_date", "end_date", "delta" and
    // "size" as prefixes, where "start_date@PATTERN" (likewise end_date and
    // delta) formats with the pattern. A date pattern without a calendar
    // field (%Y %y %m %d) maps to the time-of-day index, so sorting by it
    // sorts by the time of day.
    int getFieldCount() const override { return FIELD_COUNT; }
    UniStr getValue(const UniStrAbstract& field) const override;
    UniStr getValueAt(int column) const override;
    UniStr getFieldName(int column) const override;
    // name, description and the parties as text; has_text_chat as a
    // boolean; every other name refused.
    bool setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool acceptsField(const UniStrAbstract& name) const override;
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compare(int column, const UniRecord& other) const override;
    // Same texts, dates, files and chat flag; no key.
    UniRecord* clone() const override;
    using UniRecord::compare;
    using UniRecord::getFieldIndex;
    using UniRecord::getValue;
    using UniRecord::hasField;

    // The editable field names, in index order.
    static const char* const* getEditableFields(int& count);

private:
    bool loadKeyFile();
    bool saveKeyFile();
    bool loadOlder();
    bool saveOlder();

    UniFile m_mainFile;
    UniFile m_streams[STREAM_COUNT];
    UniStr m_name;
    UniStr m_description;
    UniDate m_startDate;
    UniDate m_endDate;
    UniStr m_localParty;
    UniStr m_remoteParty;
    UniStr m_remoteEndpoint;
    bool m_hasTextChat = false;
};
