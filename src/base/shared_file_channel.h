#pragma once
// The program's "FileChannel": appends each record to a file it opens only
// for that record, sharing it with other processes, so that an uninstaller
// and the copy it goes on from (which waits for it with its log open), or two
// runs given the same /LOG= file, write one log together. POCO's own file
// channel keeps its file open for itself alone; it is still used, inside,
// when the configuration asks for what only it does (rotation, archives,
// purging).
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Mutex.h>

#include <string>
#include <utility>
#include <vector>

namespace zep {

class SharedFileChannel : public Poco::Channel {
public:
    SharedFileChannel() = default;
    explicit SharedFileChannel(const std::string& path);

    void log(const Poco::Message& msg) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;
    void close() override;

    // Puts a shared channel in the place of each file channel the loggers
    // were configured with that does nothing only POCO's does (rotation,
    // archives, purging), with its path made absolute (the file a relative
    // path names now, as POCO's channel would open it).
    static void share_configured_file_channels() noexcept;

protected:
    ~SharedFileChannel() override = default;

private:
    void append(const std::string& text);

    std::wstring path_;
    std::vector<std::pair<std::string, std::string>> properties_;
    Poco::AutoPtr<Poco::Channel> own_file_;  // POCO's file channel, for rotation and the like
    mutable Poco::FastMutex mutex_;
};

}  // namespace zep
