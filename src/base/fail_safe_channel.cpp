/*
 * Keeps a failing log channel from ending the program. make_logging_fail_safe puts a
 * FailSafeChannel in front of the channels that loggers have at that moment, so it must run after
 * logging is set up. Open and log calls go through ZEP_FAIL_SAFE, which turns an exception into
 * set_aside; from then on failed_ makes both return early.
 */
#include "base/fail_safe_channel.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <windows.h>

#include <exception>
#include <map>
#include <vector>

namespace zep {

FailSafeChannel::FailSafeChannel(Poco::AutoPtr<Poco::Channel> inner) : inner_(std::move(inner)) {}

void FailSafeChannel::set_aside(const char* what, const std::string& reason) noexcept {
    // The exchange lets only the first failure report, also when several threads fail together.
    if (failed_.exchange(true)) return;
    // The log itself is what failed: the debugger output is the one place left.
    try {
        const std::string text = std::string("logging channel set aside after a failed ") + what + ": " + reason + "\n";
        OutputDebugStringA(text.c_str());
    } catch (...) {
    }
}

// Contains a return, so it fits only void methods.
#define ZEP_FAIL_SAFE(step, call)                        \
    do {                                                 \
        if (failed_.load() || !inner_) return;           \
        try {                                            \
            call;                                        \
        } catch (const Poco::Exception& e) {             \
            set_aside(step, e.displayText());            \
        } catch (const std::exception& e) {              \
            set_aside(step, e.what());                   \
        } catch (...) {                                  \
            set_aside(step, "unknown error");            \
        }                                                \
    } while (0)

void FailSafeChannel::open() { ZEP_FAIL_SAFE("open", inner_->open()); }
// Ignores failed_, so a channel set aside is still closed.
void FailSafeChannel::close() {
    if (!inner_) return;
    try {
        inner_->close();
    } catch (...) {
    }
}
void FailSafeChannel::log(const Poco::Message& msg) { ZEP_FAIL_SAFE("write", inner_->log(msg)); }

#undef ZEP_FAIL_SAFE

// Not guarded: an exception over a bad property reaches the caller.
void FailSafeChannel::setProperty(const std::string& name, const std::string& value) {
    if (inner_) inner_->setProperty(name, value);
}

std::string FailSafeChannel::getProperty(const std::string& name) const {
    return inner_ ? inner_->getProperty(name) : std::string();
}

void make_logging_fail_safe() noexcept {
    try {
        std::vector<std::string> names;
        Poco::Logger::names(names);
        names.push_back("");  // the root logger
        // Loggers that share a channel get the same wrapper, so one failure sets it aside for them
        // all.
        std::map<Poco::Channel*, Poco::AutoPtr<Poco::Channel>> wrappers;
        for (const std::string& name : names) {
            Poco::Logger& logger = Poco::Logger::get(name);
            Poco::AutoPtr<Poco::Channel> channel = logger.getChannel();
            // Skipping wrapped channels makes a second run harmless.
            if (!channel || dynamic_cast<FailSafeChannel*>(channel.get())) continue;
            auto it = wrappers.find(channel.get());
            if (it == wrappers.end())
                it = wrappers.emplace(channel.get(), Poco::AutoPtr<Poco::Channel>(new FailSafeChannel(channel))).first;
            logger.setChannel(it->second);
        }
    } catch (...) {
        OutputDebugStringA("logging channels could not be made fail-safe\n");
    }
}

}  // namespace zep
