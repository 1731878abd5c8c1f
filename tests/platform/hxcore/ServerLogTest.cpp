/*
 * Checks that ServerLogger::LogMessage hands its arguments as one entry to the sink installed at
 * that moment. ScopedServerLogSink installs a sink for its own lifetime and then puts the previous
 * one back, so scopes must end in reverse order of their creation. The sinks here capture local
 * vectors by reference, which is why the vectors are declared first and outlive them.
 */
#include "platform/hxcore/serverlog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ServerLogger, DeliversEntriesToTheInstalledSink) {
    std::vector<platform::ServerLogEntry> entries;
    {
        platform::ScopedServerLogSink capture(
            [&](const platform::ServerLogEntry& entry) { entries.push_back(entry); });
        HxCore::ServerLogger::LogMessage(5, u"TQServer.Solve", 13004, 0.0, u"Cache statistics");
        // A null source or text must reach the sink as an empty string.
        HxCore::ServerLogger::LogMessage(2, static_cast<const OLECHAR*>(nullptr), -1, 1.5,
                                         static_cast<const OLECHAR*>(nullptr));
    }
    // Outside the scope the default sink discards.
    HxCore::ServerLogger::LogMessage(5, u"after", 1, 0.0, u"dropped");

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, 5);
    EXPECT_EQ(entries[0].source, u"TQServer.Solve");
    EXPECT_EQ(entries[0].code, 13004);
    EXPECT_EQ(entries[0].elapsed, 0.0);
    EXPECT_EQ(entries[0].text, u"Cache statistics");
    EXPECT_EQ(entries[1].source, u"");
    EXPECT_EQ(entries[1].text, u"");
    EXPECT_EQ(entries[1].elapsed, 1.5);
}

TEST(ServerLogger, NestedSinksRestoreEachOther) {
    std::vector<std::u16string> outer;
    std::vector<std::u16string> inner;
    platform::ScopedServerLogSink first([&](const platform::ServerLogEntry& e) { outer.push_back(e.text); });
    HxCore::ServerLogger::LogMessage(1, u"s", 0, 0.0, u"one");
    {
        platform::ScopedServerLogSink second(
            [&](const platform::ServerLogEntry& e) { inner.push_back(e.text); });
        HxCore::ServerLogger::LogMessage(1, u"s", 0, 0.0, u"two");
    }
    // The end of the inner scope brings back the first sink, not the default one, so this text
    // goes to outer.
    HxCore::ServerLogger::LogMessage(1, u"s", 0, 0.0, u"three");
    EXPECT_EQ(outer, (std::vector<std::u16string>{u"one", u"three"}));
    EXPECT_EQ(inner, (std::vector<std::u16string>{u"two"}));
}

TEST(ServerLogger, ASinkThatThrowsDoesNotReachTheCaller) {
    // Even an exception such as bad_alloc from the sink must stay inside LogMessage, so logging
    // cannot break the code that calls it.
    platform::ScopedServerLogSink failing([](const platform::ServerLogEntry&) { throw std::bad_alloc(); });
    EXPECT_NO_THROW(HxCore::ServerLogger::LogMessage(5, u"s", 1, 0.0, u"text"));
}

}  // namespace
