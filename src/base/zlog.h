#pragma once
// The logging macros of the program. Every record goes to the application
// logger, carries the file and line of the statement, and its text is built
// only when the logger's level lets the record through.
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>
#include <type_traits>
#include <utility>

namespace zep {

// The application logger when an application object exists, otherwise the
// logger "Application" (unit tests run without an application object).
Poco::Logger& app_logger();

// Called by the application object while it exists.
void set_app_logger_source(Poco::Logger& (*source)());

namespace detail {

// Poco::format is strict about types: %s takes std::string only, %d int,
// %u unsigned. Narrow the common argument types so call sites stay plain.
inline std::string fmt_arg(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string fmt_arg(char* s) { return fmt_arg(static_cast<const char*>(s)); }
inline const std::string& fmt_arg(const std::string& s) { return s; }
template <typename T>
auto fmt_arg(T v) -> std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value && (sizeof(T) <= 4),
                                      std::conditional_t<std::is_signed<T>::value, int, unsigned>> {
    return v;
}
template <typename T>
auto fmt_arg(T v) -> std::enable_if_t<!std::is_integral<T>::value || std::is_same<T, bool>::value || (sizeof(T) > 4), T> {
    return v;
}

inline std::string format_text(const char* text) { return text; }
inline std::string format_text(const std::string& text) { return text; }
template <typename... Args>
std::string format_text(const std::string& fmt, Args&&... args) {
    return Poco::format(fmt, fmt_arg(std::forward<Args>(args))...);
}

}  // namespace detail
}  // namespace zep

// A record that cannot be built or written is dropped: logging never throws
// (the macros run inside the catch blocks of the wall around Lua, too).
#define ZLOG_AT(prio, ...)                                                                         \
    do {                                                                                           \
        try {                                                                                      \
            Poco::Logger& zlog_logger_ = ::zep::app_logger();                                      \
            if (zlog_logger_.is(prio) && zlog_logger_.getChannel()) {                              \
                zlog_logger_.log(Poco::Message(zlog_logger_.name(), ::zep::detail::format_text(__VA_ARGS__), \
                                               prio, __FILE__, __LINE__));                         \
            }                                                                                      \
        } catch (...) {                                                                            \
        }                                                                                          \
    } while (0)

#define ZLOG_FATAL(...) ZLOG_AT(Poco::Message::PRIO_FATAL, __VA_ARGS__)
#define ZLOG_CRITICAL(...) ZLOG_AT(Poco::Message::PRIO_CRITICAL, __VA_ARGS__)
#define ZLOG_ERROR(...) ZLOG_AT(Poco::Message::PRIO_ERROR, __VA_ARGS__)
#define ZLOG_WARNING(...) ZLOG_AT(Poco::Message::PRIO_WARNING, __VA_ARGS__)
#define ZLOG_INFO(...) ZLOG_AT(Poco::Message::PRIO_INFORMATION, __VA_ARGS__)
#define ZLOG_DEBUG(...) ZLOG_AT(Poco::Message::PRIO_DEBUG, __VA_ARGS__)
