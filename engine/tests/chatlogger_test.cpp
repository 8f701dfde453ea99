// The chat log of a recording: its line file in a temporary folder, the
// message limit, corrupted lines, escapes, full rewrites and what it
// completes in the recording.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/logs/ChatLogger.h"
#include "engine/recording/RecordedCall.h"

namespace {

// Builds a UniDate from calendar fields with the remaining constructor arguments the same on every
// call, so dates made here compare equal to each other and to the dates the logger parses back
// from the file.
UniDate at(int y, int mo, int d, int h, int mi, int s) {
    return UniDate(y, mo, d, h, mi, s, 0, -1, 0, UniDate::FORMAT_FIXED);
}

// Splits on '\n' only: a trailing newline adds no empty last element, and '\r' stays in place. For
// example, "a", newline, newline, "b", newline gives {"a", "", "b"}, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Each test gets a fresh temporary folder and a recording whose files are set from a .rec name in
// it; the logger puts the chat beside that file under the same stem with .txt, which chatPath
// rebuilds.
class ChatLog : public ::testing::Test {
protected:
    ChatLog() : rec(new RecordedCall()) { rec->setFiles(UniFile((dir / "20240102-030405-006.rec").c_str())); }

    std::string chatPath() const { return dir / "20240102-030405-006.txt"; }
    std::string chatText() const { return TempDir::read(chatPath()); }

    // Adds a message and drops the caller's reference.
    static bool add(ChatLogger& log, const char* author, int direction, const std::string& body,
                    UniDate date = at(2024, 1, 2, 3, 4, 5)) {
        UniRef<ChatMsg> m(new ChatMsg(date, UniStr(author), direction, UniStr(std::string_view(body))));
        // Returns what addRecord reports; the tests assert it is true even for the message that
        // pushes the oldest one out.
        return log.addRecord(m.get());
    }
    static UniRef<ChatMsg> msgAt(ChatLogger& log, int i) {
        // The cast is unchecked, so this helper suits only loggers whose records are all ChatMsg
        // objects.
        return UniRef<ChatMsg>(static_cast<ChatMsg*>(log.getRecordAt(i)));
    }

    TempDir dir;
    UniRef<RecordedCall> rec;
};

}  // namespace

TEST(ChatMsg, DirectionsFieldsAndComparisons) {
    struct Case {
        const char* name;
        int direction;
        const char* writtenBack;
    } cases[] = {
        {"incoming", 0, "incoming"}, {"OUTGOING", 1, "outgoing"}, {"Incoming", 0, "incoming"},
        {"sideways", -1, ""},        {"", -1, ""},
    };
    // Names match without regard to case and are written back in lower case; an unknown or empty
    // name maps to -1, whose name is the empty string.
    for (const Case& c : cases) {
        EXPECT_EQ(ChatMsg::getDirectionFromName(c.name), c.direction) << c.name;
        EXPECT_STREQ(ChatMsg::getDirectionName(c.direction), c.writtenBack) << c.name;
    }
    ChatMsg a(at(2024, 1, 2, 3, 4, 5), UniStr("alice"), 0, UniStr("Hello"));
    ChatMsg b(at(2024, 1, 2, 3, 4, 6), UniStr("ALICE"), 1, UniStr("hello"));
    // "date@%H" resolves to the date's index 0, yet hasField below rejects it, so the two lookups
    // differ for a name with an '@' suffix; "body" alone is not a field.
    for (auto [name, index] : std::vector<std::pair<const char*, int>>{
             {"date", 0}, {"date@%H", 0}, {"author", 1}, {"msg_direction", 2}, {"msg_body", 3}, {"body", -1}}) {
        EXPECT_EQ(a.getFieldIndex(name), index) << name;
    }
    EXPECT_TRUE(a.hasField("msg_body"));
    EXPECT_FALSE(a.hasField("date@%H"));
    // setValue refuses the author field and returns false.
    EXPECT_FALSE(a.setValue("author", "x"));
    // compare takes a field index. a is one second earlier (-1), the authors differ only in case
    // (0), incoming 0 sorts before outgoing 1 (-1), and "Hello" equals "hello" (0).
    EXPECT_EQ(a.compare(0, b), -1);
    EXPECT_EQ(a.compare(1, b), 0);
    EXPECT_EQ(a.compare(2, b), -1);
    EXPECT_EQ(a.compare(3, b), 0);
    EXPECT_EQ(std::string(a.getValue("msg_direction").c_str()), "incoming");
    // The clone compares equal on the date and carries the same body.
    UniRef<ChatMsg> c(static_cast<ChatMsg*>(a.clone()));
    EXPECT_EQ(c->compare(0, a), 0);
    EXPECT_STREQ(c->getBody().c_str(), "Hello");
}

TEST_F(ChatLog, TheThousandAndFirstMessagePushesOutTheOldest) {
    {
        // Constructing the logger on the recording already marks it as having a text chat, before
        // any message is added.
        UniRef<ChatLogger> log(new ChatLogger(nullptr, false, rec.get()));
        EXPECT_TRUE(rec->hasTextChat());
        // 1001 adds against a limit of 1000: each add past the limit drops the oldest entry, so m0
        // goes and the table runs from m1 to m1000.
        for (int i = 0; i < 1001; ++i) ASSERT_TRUE(add(*log, "bob", 1, "m" + std::to_string(i)));
        EXPECT_EQ(log->size(), 1000);
        EXPECT_STREQ(msgAt(*log, 0)->getBody().c_str(), "m1");
        // Appended line by line: all 1001 are in the file until the rewrite.
        EXPECT_EQ(lines(chatText()).size(), 1001u);
        EXPECT_EQ(TempDir::mode(chatPath()), 0600);
    }
    // Leaving the block drops the last reference to the logger, whose teardown rewrites the file
    // from its 1000-entry table and keeps the 0600 mode.
    const auto l = lines(chatText());
    ASSERT_EQ(l.size(), 1000u);
    // Each line holds the date as YYYY-MM-DD HH:MM:SS, then the author, the direction name and the
    // body, separated by tabs.
    EXPECT_EQ(l.front(), "2024-01-02 03:04:05\tbob\toutgoing\tm1");
    EXPECT_EQ(l.back(), "2024-01-02 03:04:05\tbob\toutgoing\tm1000");
    EXPECT_EQ(TempDir::mode(chatPath()), 0600);
    // The recording's key file was written with the chat.
    EXPECT_EQ(TempDir::mode(dir / "20240102-030405-006.rec"), 0600);
}

TEST_F(ChatLog, LoadSkipsCorruptedLinesAndReadsFourPieces) {
    TempDir::write(chatPath(),
                   "2024-01-02 03:04:05\talice\tincoming\n"                 // 3 pieces
                   "\n"
                   "2024-01-02 03:04:06\talice\tINCOMING\thi there\n"        // read
                   "just text\n"                                             // 1 piece
                   " 2024-1-2 3:4:7 \t bob \tsideways\t  yes  \textra\n"     // read, extra ignored
                   "2024-01-02 03:04:08\tbob\toutgoing\t\n"                  // read, empty body
                   "x\ty\n");                                                // 2 pieces
    LogCapture logs("VorlixCore");
    UniRef<ChatLogger> log(new ChatLogger(nullptr, false, rec.get()));
    // Three messages survive. Spaces around pieces are trimmed, so " bob " reads as bob and "  yes
    // " as yes. An unpadded date still parses, "sideways" gives direction -1, and an empty fourth
    // piece is an empty body.
    ASSERT_EQ(log->size(), 3);
    auto m0 = msgAt(*log, 0), m1 = msgAt(*log, 1), m2 = msgAt(*log, 2);
    EXPECT_EQ(m0->getDirection(), 0);
    EXPECT_STREQ(m0->getBody().c_str(), "hi there");
    EXPECT_EQ(m0->getDate().compare(at(2024, 1, 2, 3, 4, 6)), 0);
    EXPECT_STREQ(m1->getAuthor().c_str(), "bob");
    EXPECT_EQ(m1->getDirection(), -1);
    EXPECT_STREQ(m1->getBody().c_str(), "yes");
    EXPECT_EQ(m1->getDate().compare(at(2024, 1, 2, 3, 4, 7)), 0);
    EXPECT_STREQ(m2->getBody().c_str(), "");

    const auto warns = logs.appender().lines();
    std::vector<std::string> expected = {
        "WARN |Chat log file is corrupted at line 1: \"2024-01-02 03:04:05\talice\tincoming\"",
        "WARN |Chat log file is corrupted at line 4: \"just text\"",
        "WARN |Chat log file is corrupted at line 7: \"x\ty\"",
    };
    EXPECT_EQ(warns, expected);

    // Nothing written yet, so the file is left as it was; a load alone
    // never rewrites it.
    log = nullptr;
    EXPECT_EQ(lines(chatText()).size(), 7u);
    // Releasing the logger still sets the recording's description to the first loaded body
    // followed by "...".
    EXPECT_STREQ(rec->getDescription().c_str(), "hi there...");

    // A missing file is an empty chat without a message.
    UniRef<RecordedCall> other(new RecordedCall());
    other->setFiles(UniFile((dir / "none.rec").c_str()));
    LogCapture quiet("VorlixCore");
    UniRef<ChatLogger> empty(new ChatLogger(nullptr, false, other.get()));
    EXPECT_EQ(empty->size(), 0);
    EXPECT_TRUE(quiet.appender().lines().empty());
}

TEST_F(ChatLog, SeparatorsInsideAMessageRoundTrip) {
    const std::string body = "col1\tcol2\nsecond line\r\\n literal";
    {
        UniRef<ChatLogger> log(new ChatLogger(nullptr, false, rec.get()));
        ASSERT_TRUE(add(*log, "eve\tx", 0, body));
    }
    const auto l = lines(chatText());
    ASSERT_EQ(l.size(), 1u);
    // Tab, newline, carriage return and backslash are written as backslash escapes in author and
    // body, so each line keeps exactly four tab-separated pieces. The body's own backslash before
    // n becomes two backslashes, which is why it reads back as a backslash and an n rather than as
    // a newline.
    EXPECT_EQ(l[0], "2024-01-02 03:04:05\teve\\tx\tincoming\tcol1\\tcol2\\nsecond line\\r\\\\n literal");
    LogCapture logs("VorlixCore");
    UniRef<ChatLogger> back(new ChatLogger(nullptr, false, rec.get()));
    ASSERT_EQ(back->size(), 1);
    EXPECT_EQ(std::string(msgAt(*back, 0)->getBody().c_str()), body);
    EXPECT_STREQ(msgAt(*back, 0)->getAuthor().c_str(), "eve\tx");
    // The reload logs nothing, so the escaped line counts as well formed.
    EXPECT_TRUE(logs.appender().lines().empty());
}

// Messages far longer than any read buffer reload whole, the lines around
// them too, whether the file was appended to or rewritten.
TEST_F(ChatLog, LongMessagesReloadWhole) {
    std::string body(5000, 'x');
    // Every 97th character becomes a letter chosen by its position (0 gives 'a', 97 gives 't'), so
    // a piece of the body read twice or skipped changes its contents and not only its length.
    for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
    const std::string escaped(3000, '\t');  // written as 6,000 characters
    {
        UniRef<ChatLogger> log(new ChatLogger(nullptr, false, rec.get()));
        ASSERT_TRUE(add(*log, "ann", 0, "before"));
        ASSERT_TRUE(add(*log, "ann", 0, body));
        ASSERT_TRUE(add(*log, "bob", 1, escaped));
        ASSERT_TRUE(add(*log, "bob", 1, "after"));
    }
    // Both passes run the same checks on a fresh logger, each with its own log capture.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        LogCapture logs("VorlixCore");
        UniRef<ChatLogger> back(new ChatLogger(nullptr, false, rec.get()));
        ASSERT_EQ(back->size(), 4);
        EXPECT_STREQ(msgAt(*back, 0)->getBody().c_str(), "before");
        EXPECT_EQ(msgAt(*back, 1)->getBody().length(), 5000);
        EXPECT_EQ(std::string(msgAt(*back, 1)->getBody().c_str()), body);
        EXPECT_EQ(std::string(msgAt(*back, 2)->getBody().c_str()), escaped);
        EXPECT_STREQ(msgAt(*back, 3)->getBody().c_str(), "after");
        EXPECT_TRUE(logs.appender().lines().empty());
        // The second pass reads the file as a full rewrite leaves it.
        if (pass == 0) {
            ASSERT_TRUE(back->saveAll());
        }
    }
}

TEST_F(ChatLog, ReplaceAndBatchRewriteTheWholeFile) {
    UniRef<ChatLogger> log(new ChatLogger(nullptr, false, rec.get()));
    add(*log, "a", 0, "a rather long first message");
    add(*log, "b", 1, "second");
    UniRef<ChatMsg> first = msgAt(*log, 0);
    UniRef<ChatMsg> shorter(new ChatMsg(first->getDate(), UniStr("a"), 0, UniStr("short")));
    // Replacing the first entry rewrites the whole file from the table, so the shorter body leaves
    // nothing of the longer line behind.
    ASSERT_TRUE(log->replaceRecord(first.get(), shorter.get()));
    // The replacement takes over the key of the entry it replaces.
    EXPECT_EQ(shorter->getKey(), first->getKey());
    EXPECT_EQ(chatText(),
              "2024-01-02 03:04:05\ta\tincoming\tshort\n"
              "2024-01-02 03:04:05\tb\toutgoing\tsecond\n");
    // After the rewrite new lines go after the table, not over it.
    add(*log, "c", 0, "third");
    EXPECT_EQ(lines(chatText()).size(), 3u);

    // Inside a batch nothing is written until the outermost batch ends.
    log->setBatchUpdate(true);
    log->setBatchUpdate(true);
    add(*log, "d", 0, "fourth");
    UniRef<ChatMsg> second = msgAt(*log, 1);
    ASSERT_TRUE(log->removeRecord(second.get()));
    log->setBatchUpdate(false);
    // The first setBatchUpdate(false) only closes the inner level, so the file still holds its
    // three earlier lines.
    EXPECT_EQ(lines(chatText()).size(), 3u);
    log->setBatchUpdate(false);
    // Closing the outer level writes the table once: "second" was removed and "fourth" added,
    // which leaves a, c and d.
    EXPECT_EQ(chatText(),
              "2024-01-02 03:04:05\ta\tincoming\tshort\n"
              "2024-01-02 03:04:05\tc\tincoming\tthird\n"
              "2024-01-02 03:04:05\td\tincoming\tfourth\n");
    // Removing outside a batch leaves the file.
    UniRef<ChatMsg> third = msgAt(*log, 1);
    // This removes the "third" entry from the table only; the file keeps its three lines, and
    // removeAll below also empties the table without touching the file.
    ASSERT_TRUE(log->removeRecord(third.get()));
    EXPECT_EQ(lines(chatText()).size(), 3u);
    EXPECT_TRUE(log->removeAll());
    EXPECT_EQ(log->size(), 0);
    EXPECT_EQ(lines(chatText()).size(), 3u);
}

TEST_F(ChatLog, CompletesTheRecordingDescriptionAndEndDate) {
    struct Case {
        std::vector<std::string> bodies;
        const char* existing;
        const char* description;
    } cases[] = {
        {{}, "", "Chat"},
        {{"short one", "later"}, "", "short one..."},
        {{"exactly sixteen and more"}, "", "exactly sixteen ..."},
        {{"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3"
          "\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
         "",
         "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3"
         "\xa4\xc3\xa4\xc3\xa4..."},
        {{"anything"}, "kept", "kept"},
    };
    for (const Case& c : cases) {
        UniRef<RecordedCall> r(new RecordedCall());
        r->setFiles(UniFile((dir / "c.rec").c_str()));
        r->setDescription(c.existing);
        {
            // Passing true makes the logger keep no file, as the checks after the loop show; the
            // description and end date are filled in when the block ends and the logger is
            // released.
            UniRef<ChatLogger> log(new ChatLogger(nullptr, true, r.get()));
            for (const auto& b : c.bodies) add(*log, "x", 0, b);
        }
        // A description that is already set is kept. Otherwise it is "Chat" when there are no
        // messages, or the first body's first 16 characters plus "...", even when the body is
        // shorter. The long case keeps 16 of its 17 two-byte pairs rather than 16 bytes.
        EXPECT_STREQ(r->getDescription().c_str(), c.description) << c.description;
        EXPECT_TRUE(r->getEndDate().isValid());
    }
    // File-less: nothing reaches the folder.
    EXPECT_FALSE(UniFile((dir / "c.txt").c_str()).exists());
    EXPECT_FALSE(UniFile((dir / "c.rec").c_str()).exists());
}

TEST_F(ChatLog, AnUnwritableFileIsTriedAgainAtTheNextLine) {
    UniRef<RecordedCall> r(new RecordedCall());
    const std::string folder = dir / "later";
    r->setFiles(UniFile((folder + "/x.rec").c_str()));
    LogCapture logs("VorlixCore");
    // The recording's folder does not exist yet, so the first add cannot open the file and logs
    // one error.
    UniRef<ChatLogger> log(new ChatLogger(nullptr, false, r.get()));
    add(*log, "a", 0, "lost");
    // The message stays in the table even though it was not written.
    EXPECT_EQ(log->size(), 1);
    ASSERT_EQ(logs.appender().lines().size(), 1u);
    EXPECT_EQ(logs.appender().lines()[0],
              "ERROR|Error 2 trying to open (write) chat history file \"" + folder + "/x.txt\".");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Once the folder exists, the next add opens the file again, but only the new line is
    // appended; the lost one is not written at this point.
    add(*log, "a", 0, "kept");
    EXPECT_EQ(TempDir::read(folder + "/x.txt"), "2024-01-02 03:04:05\ta\tincoming\tkept\n");
    log = nullptr;
    // The final rewrite brings back every message of the table.
    EXPECT_EQ(lines(TempDir::read(folder + "/x.txt")).size(), 2u);
}
