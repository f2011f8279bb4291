#include "pack/platform/console.h"

#include <cstdio>

namespace zep::pack {

void Console::note(const std::string& text) { out_ << "zep-pack: note: " << text << '\n' << std::flush; }

void Console::warn(const std::string& text) { out_ << "zep-pack: warning: " << text << '\n' << std::flush; }

void Console::error(const std::string& text) { out_ << "zep-pack: error: " << text << '\n' << std::flush; }

void Console::quote(const std::string& tool, const std::string& output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out_ << "zep-pack: " << tool << ": " << line << '\n';
    start = end + 1;
  }
  out_ << std::flush;
}

void Console::progress(const std::string& what, std::uint64_t done, std::uint64_t total) {
  if (what != step_) {
    step_ = what;
    shown_ = -1;
  }
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  const std::string sizes = human_size(done) + " of " + human_size(total);
  if (terminal_) {
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    out_ << '\r' << what << " [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << percent
         << "% " << sizes << "   ";
    if (percent == 100) out_ << '\n';
    out_ << std::flush;
    return;
  }
  const int tenth = percent / 10;
  if (tenth == shown_) return;
  shown_ = tenth;
  out_ << what << ": " << tenth * 10 << "% (" << sizes << ")\n" << std::flush;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  char text[32];
  const double value = static_cast<double>(bytes);
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", value / 1024);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", value / (1024 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", value / (1024.0 * 1024 * 1024));
  }
  return text;
}

}  // namespace zep::pack
