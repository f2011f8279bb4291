#include "base/shared_file_channel.h"

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Path.h>

#include <map>

#include "base/text.h"
#include "base/win_handle.h"

#include <windows.h>

namespace zep {

namespace {

// What only POCO's file channel does: with one of these set, it writes.
bool needs_own_file(const std::string& name) {
    return name == "rotation" || name == "archive" || name == "compress" || name == "purgeAge" ||
           name == "purgeCount" || name == "rotateOnOpen";
}

}  // namespace

SharedFileChannel::SharedFileChannel(const std::string& path) { setProperty("path", path); }

void SharedFileChannel::share_configured_file_channels() noexcept {
    try {
        std::vector<std::string> names;
        Poco::Logger::names(names);
        names.push_back("");  // the root logger
        std::map<Poco::Channel*, Poco::AutoPtr<Poco::Channel>> shared;
        const auto replacement = [&](Poco::Channel* channel) -> Poco::AutoPtr<Poco::Channel> {
            auto* file = dynamic_cast<Poco::FileChannel*>(channel);
            if (!file) return {};
            for (const char* name : {"rotation", "archive", "purgeAge", "purgeCount"}) {
                if (!file->getProperty(name).empty()) return {};
            }
            auto it = shared.find(channel);
            if (it == shared.end()) {
                Poco::Path path(file->getProperty("path"));
                path.makeAbsolute();
                it = shared.emplace(channel, Poco::AutoPtr<Poco::Channel>(new SharedFileChannel(path.toString()))).first;
            }
            return it->second;
        };
        for (const std::string& name : names) {
            Poco::Logger& logger = Poco::Logger::get(name);
            Poco::AutoPtr<Poco::Channel> channel = logger.getChannel();
            if (!channel) continue;
            if (auto* formatting = dynamic_cast<Poco::FormattingChannel*>(channel.get())) {
                if (Poco::AutoPtr<Poco::Channel> other = replacement(formatting->getChannel().get()))
                    formatting->setChannel(other);
            } else if (Poco::AutoPtr<Poco::Channel> other = replacement(channel.get())) {
                logger.setChannel(other);
            }
        }
    } catch (...) {
        OutputDebugStringA("file channels could not be shared\n");
    }
}

void SharedFileChannel::setProperty(const std::string& name, const std::string& value) {
    Poco::FastMutex::ScopedLock lock(mutex_);
    if (name == "path") path_ = utf8_to_wide(value);
    if (!own_file_ && needs_own_file(name)) {
        own_file_ = new Poco::FileChannel;
        for (const auto& [n, v] : properties_) own_file_->setProperty(n, v);
    }
    if (own_file_) own_file_->setProperty(name, value);
    properties_.emplace_back(name, value);
}

std::string SharedFileChannel::getProperty(const std::string& name) const {
    Poco::FastMutex::ScopedLock lock(mutex_);
    if (own_file_) return own_file_->getProperty(name);
    for (auto it = properties_.rbegin(); it != properties_.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return {};
}

void SharedFileChannel::close() {
    Poco::FastMutex::ScopedLock lock(mutex_);
    if (own_file_) own_file_->close();
}

void SharedFileChannel::log(const Poco::Message& msg) {
    Poco::FastMutex::ScopedLock lock(mutex_);
    if (own_file_) {
        own_file_->log(msg);
        return;
    }
    append(msg.getText() + "\r\n");
}

void SharedFileChannel::append(const std::string& line) {
    if (path_.empty()) return;
    // Another process may be writing its record at this moment: a few tries.
    for (int attempt = 0; attempt < 20; ++attempt) {
        UniqueHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            DWORD written = 0;
            WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            return;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(5);
    }
}

}  // namespace zep
