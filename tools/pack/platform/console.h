#pragma once
// Messages of the packer on its error stream: notes, warnings and progress.
// On a terminal progress is one bar redrawn in place; otherwise it is a plain
// line at every tenth of the work.
#include <cstdint>
#include <ostream>
#include <string>

namespace zep::pack {

class Console {
 public:
  Console(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  void note(const std::string& text);
  void warn(const std::string& text);
  void error(const std::string& text);  // one of several problems; the run fails after them
  void quote(const std::string& tool, const std::string& output);  // another program's output, line by line

  // `what` is the step ("compressing payload"); call with done == total last.
  void progress(const std::string& what, std::uint64_t done, std::uint64_t total);

 private:
  std::ostream& out_;
  bool terminal_;
  int shown_ = -1;  // last percentage (terminal) or tenth (plain) shown for the current step
  std::string step_;
};

// "1.5 MiB", "812 bytes".
std::string human_size(std::uint64_t bytes);

}  // namespace zep::pack
