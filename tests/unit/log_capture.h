/*
 * Swaps the channel of one Poco logger for the lifetime of an object and keeps what is logged
 * meanwhile. The nested sink appends to its owner's vector under the owner's mutex, which readers
 * also take. Destruction puts back the saved channel and level, so overlapping captures must end
 * in reverse order of creation.
 */
#pragma once
// Collects the records of the logger "Application" for assertions.
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    struct Record {
        std::string text;
        int priority;
        std::string file;
        int line;
    };

    explicit LogCapture(int level = Poco::Message::PRIO_INFORMATION) : channel_(new Sink(this)) {
        Poco::Logger& logger = Poco::Logger::get("Application");
        old_channel_ = logger.getChannel();
        old_level_ = logger.getLevel();
        logger.setChannel(channel_);
        logger.setLevel(level);
    }
    ~LogCapture() {
        Poco::Logger& logger = Poco::Logger::get("Application");
        logger.setChannel(old_channel_);
        logger.setLevel(old_level_);
    }

    std::vector<Record> records() const {
        // Returns a copy made under the lock. find goes through this method and must not lock as
        // well, since the mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // Records whose text contains `part`.
    std::vector<Record> find(const std::string& part) const {
        std::vector<Record> out;
        for (const Record& r : records())
            if (r.text.find(part) != std::string::npos) out.push_back(r);
        return out;
    }

private:
    class Sink : public Poco::Channel {
    public:
        explicit Sink(LogCapture* owner) : owner_(owner) {}
        void log(const Poco::Message& msg) override {
            std::lock_guard<std::mutex> lock(owner_->mutex_);
            // A message without a source file gives a null pointer, stored as empty text.
            owner_->records_.push_back(
                {msg.getText(), msg.getPriority(), msg.getSourceFile() ? msg.getSourceFile() : "", msg.getSourceLine()});
        }

    private:
        LogCapture* owner_;
    };

    mutable std::mutex mutex_;
    std::vector<Record> records_;
    Poco::AutoPtr<Poco::Channel> channel_;
    Poco::AutoPtr<Poco::Channel> old_channel_;
    int old_level_ = 0;
};
