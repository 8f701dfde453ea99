// The in-call screen's JSON listener: which call events become the
// presentation-state notification, and what it warns about.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "ios/incall/iosOGLViewControllerJSONListener.h"
#include "ios/platform/NotificationCenter.h"

namespace {

// Collects the boolean stored under kStateKey in each presentation-state notification posted while
// it exists. The ASSERT in the lambda fails the case when a posted notification lacks that key.
struct Observed {
    std::vector<bool> states;
    Observed() {
        // The observer is keyed by this, and the lambda captures this. The destructor's
        // removeObserver(this) is therefore needed before the object goes; without it a later post
        // would write into a dead vector.
        NotificationCenter::defaultCenter().addObserver(
            this, iosOGLViewControllerJSONListener::kPresentationStateNotification, nullptr,
            [this](const Notification& n) {
                const bool* v = n.info<bool>(iosOGLViewControllerJSONListener::kStateKey);
                ASSERT_NE(v, nullptr);
                states.push_back(*v);
            });
    }
    ~Observed() { NotificationCenter::defaultCenter().removeObserver(this); }
};

}  // namespace

// One listener serves every case. The event name is passed apart from the envelope, so a case can
// give a name that differs from the envelope's own "event" field. Each case's posts and log lines
// are checked in isolation.
TEST(PresentationListener, CallEventsBecomeThePresentationState) {
    struct Case {
        const char* event;
        const char* envelope;
        std::optional<bool> state;  // the notification posted, if any
        const char* log;            // a line the listener must write, or ""
    };
    const Case cases[] = {
        {"callNotification", R"({"seqN":1,"event":"callNotification","details":{"lineNum":0,"type":"VIDEO_H239_RX"}})",
         true, "DEBUG|H239 stream rx start notification received"},
        {"callNotification",
         R"({"seqN":2,"event":"callNotification","details":{"lineNum":1,"type":"VIDEO_H239_RX_END"}})", false,
         "DEBUG|H239 stream rx end notification received"},
        {"callNotification", R"({"seqN":3,"event":"callNotification","details":{"lineNum":0,"type":"STATE_CONNECTED"}})",
         std::nullopt, ""},
        // Only this exact event name is looked at.
        {"CallNotification", R"({"event":"CallNotification","details":{"lineNum":0,"type":"VIDEO_H239_RX"}})",
         std::nullopt, ""},
        {"presentationNotification", R"({"details":{"lineNum":0,"type":"VIDEO_H239_RX"}})", std::nullopt, ""},
        {"callNotification", R"({"seqN":4,"event":"callNotification"})", std::nullopt,
         "WARN |Missing details in CallNotification event"},
        {"callNotification", R"({"details":{"type":"VIDEO_H239_RX"}})", std::nullopt,
         "WARN |Missing details::type [found] and/or details:lineNum [missing] in CallNotification event"},
        {"callNotification", R"({"details":{"lineNum":0,"type":5}})", std::nullopt,
         "WARN |Missing details::type [missing] and/or details:lineNum [found] in CallNotification event"},
        {"callNotification", R"({"details":{"lineNum":"0"}})", std::nullopt,
         "WARN |Missing details::type [missing] and/or details:lineNum [missing] in CallNotification event"},
        {"callNotification", "not json", std::nullopt, ""},
    };
    // Captures the listener's category as "LEVEL|message" lines, the form the table's log column
    // is written in, e.g. "WARN |Missing details in CallNotification event".
    LogCapture log("vorlios.iosOGLViewControllerJSONListener");
    UniRef<VorlixCoreJSONListener> listener(iosOGLViewControllerJSONListener::create());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope);
        // Built inside the loop, so states posted for one case cannot be counted against the next.
        Observed seen;
        // Clearing per case lets the size-1 check below prove a case wrote exactly its own line
        // and nothing else.
        log.appender().clear();
        listener->onEvent(UniStr(c.event), UniStr(c.envelope));
        // A case with a state must post exactly one notification: the first case posts true, the
        // second false. A case without one, such as STATE_CONNECTED, must post none.
        if (c.state) {
            ASSERT_EQ(seen.states.size(), 1u);
            EXPECT_EQ(seen.states[0], *c.state);
        } else {
            EXPECT_TRUE(seen.states.empty());
        }
        const auto lines = log.appender().lines();
        // An empty log string means the case must stay silent, so "not json" and a differently
        // spelled event name both have to be dropped without any line.
        if (*c.log) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.log);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// An application id set on the listener matches only itself: 7 answers true, 8 false.
TEST(PresentationListener, AnswersOnlyItsOwnApplicationId) {
    UniRef<VorlixCoreJSONListener> listener(iosOGLViewControllerJSONListener::create());
    listener->setAppID(7);
    EXPECT_TRUE(listener->isAppID(7));
    EXPECT_FALSE(listener->isAppID(8));
}
