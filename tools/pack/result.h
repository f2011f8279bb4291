#pragma once
// Failures travel as values: a Result holds either the value or an Error whose
// message is one line naming the input and what was wrong.
#include <string>
#include <utility>
#include <variant>

namespace zep::pack {

// Exit status the command line gives for an error of this kind.
enum class ErrorKind {
  kBadInput = 2,  // the stub, the product folder or an option is unusable
  kIo = 1,        // the output could not be written or did not verify
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kBadInput;
};

inline Error bad_input(std::string message) { return Error{std::move(message), ErrorKind::kBadInput}; }
inline Error io_error(std::string message) { return Error{std::move(message), ErrorKind::kIo}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;
inline Status ok_status() { return Done{}; }

}  // namespace zep::pack
