// A recording's chat text file read by a chat log; every message read is
// written as a line again and must parse back the same.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "base/core/UniRef.h"
#include "engine/logs/ChatLogger.h"
#include "engine/recording/RecordedCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string base = fuzz::tempFolder() + "/chat";
    FILE* f = std::fopen((base + ".txt").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    UniRef<RecordedCall> rc(new RecordedCall());
    rc->setFiles(UniFile((base + ".rec").c_str()));
    // Read-only: nothing is written, so the input file stays as it is.
    UniRef<ChatLogger> log(new ChatLogger(nullptr, false, rc.get()));
    for (int i = 0; i < log->size(); ++i) {
        UniRef<ChatMsg> m(static_cast<ChatMsg*>(log->getRecordAt(i)));
        const UniStr line = ChatLogger::formatLine(*m);
        ChatMsg back;
        fuzz::check(ChatLogger::parseLine(line.c_str(), back), "line parses", line.view());
        fuzz::check(back.getAuthor() == m->getAuthor(), "author", m->getAuthor().view(), back.getAuthor().view());
        fuzz::check(back.getBody() == m->getBody(), "body", m->getBody().view(), back.getBody().view());
        fuzz::check(back.getDirection() == m->getDirection(), "direction", line.view());
        fuzz::check(back.getDate().compare(m->getDate()) == 0, "date", line.view());
    }
    return 0;
}
