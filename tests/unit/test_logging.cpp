// Logging never fails the program: channels that cannot write are set aside.
#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/Logger.h>

#include "base/fail_safe_channel.h"
#include "base/zlog.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class ThrowingChannel : public Poco::Channel {
public:
    void log(const Poco::Message&) override {
        // Counted before the throw, so that failed attempts show up in the number too.
        ++calls;
        throw std::runtime_error("disk gone");
    }
    int calls = 0;
};

}  // namespace

TEST(Logging, AFileThatCannotBeOpenedIsSetAside) {
    // The drive does not exist: the file channel throws when it opens the file.
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel("Q:\\zep\\no\\such\\folder\\run.log"));
    // Establishes that the bare channel does throw; without this the checks on the wrapper would
    // prove nothing.
    EXPECT_ANY_THROW(file->log(Poco::Message("t", "direct", Poco::Message::PRIO_CRITICAL)));

    // The true makes the new pointer take its own reference. Without it both pointers would
    // release the same one.
    Poco::AutoPtr<zep::FailSafeChannel> safe(new zep::FailSafeChannel(Poco::AutoPtr<Poco::Channel>(file, true)));
    EXPECT_NO_THROW(safe->open());
    EXPECT_NO_THROW(safe->log(Poco::Message("t", "through the wrapper", Poco::Message::PRIO_CRITICAL)));
    EXPECT_TRUE(safe->failed());
}

TEST(Logging, LogMacrosNeverThrow) {
    Poco::AutoPtr<ThrowingChannel> bad(new ThrowingChannel);
    LogCapture capture;  // restores the logger's channel and level afterwards
    Poco::Logger::get("Application").setChannel(bad);
    EXPECT_NO_THROW(ZLOG_CRITICAL("record %s", std::string("one")));
    EXPECT_NO_THROW(ZLOG_INFO("record %d", 2));
    // Shows that both records reached the channel and that its exceptions were stopped on the way
    // back, not that logging was skipped.
    EXPECT_EQ(bad->calls, 2);
}

TEST(Logging, EveryLoggerGoesBehindOneWrapperPerChannel) {
    Poco::AutoPtr<ThrowingChannel> bad(new ThrowingChannel);
    Poco::Logger& a = Poco::Logger::get("zep.test.a");
    Poco::Logger& b = Poco::Logger::get("zep.test.b");
    a.setChannel(bad);
    b.setChannel(bad);
    zep::make_logging_fail_safe();
    auto* wa = dynamic_cast<zep::FailSafeChannel*>(a.getChannel().get());
    ASSERT_NE(wa, nullptr);
    // Both loggers share one wrapper and so one failed state: after the first record fails, the
    // record of the other logger is dropped too and the count stays at 1.
    EXPECT_EQ(wa, dynamic_cast<zep::FailSafeChannel*>(b.getChannel().get()));
    EXPECT_EQ(wa->inner(), bad.get());
    EXPECT_NO_THROW(a.critical("first"));
    EXPECT_NO_THROW(b.critical("second"));
    EXPECT_EQ(bad->calls, 1) << "a failed channel is not written to again";
    zep::make_logging_fail_safe();  // a second pass wraps nothing twice
    EXPECT_EQ(a.getChannel().get(), wa);
    // Poco keeps loggers by name beyond this test, so they must let go of the throwing channel.
    a.setChannel(nullptr);
    b.setChannel(nullptr);
}
