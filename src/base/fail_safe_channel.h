#pragma once
// Logging never ends the program. A channel that cannot write (a log file in a
// read-only folder, a configured path on a drive that is not there) is set
// aside after its first failure and the program goes on without it.
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <atomic>
#include <string>

namespace zep {

class FailSafeChannel : public Poco::Channel {
public:
    explicit FailSafeChannel(Poco::AutoPtr<Poco::Channel> inner);

    void open() override;
    void close() override;
    void log(const Poco::Message& msg) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

    const Poco::Channel* inner() const { return inner_.get(); }
    bool failed() const { return failed_.load(); }

private:
    void set_aside(const char* what, const std::string& reason) noexcept;

    Poco::AutoPtr<Poco::Channel> inner_;
    std::atomic<bool> failed_{false};
};

// Puts every logger's channel (the root logger's included) behind a
// FailSafeChannel; loggers that share a channel share its wrapper. Channels
// already wrapped stay as they are. Never throws.
void make_logging_fail_safe() noexcept;

}  // namespace zep
