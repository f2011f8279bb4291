#pragma once
// The program's command line split into arguments by the rules of the
// system's CommandLineToArgvW, without loading the shell library for it.
#include <string>
#include <vector>

namespace zep {

// The arguments of `command_line`. The first (the program) ends at the next
// quote when it starts with one, else at the first space or tab; the others
// are separated by spaces and tabs outside quotes, where 2n backslashes
// before a quote stand for n backslashes and the quote opens or closes a
// quoted part, 2n+1 backslashes for n backslashes and a literal quote, and
// of three quotes in a row the third is a literal one. An empty command line
// gives one argument, `program_path`.
std::vector<std::wstring> split_command_line(const wchar_t* command_line, const std::wstring& program_path);

}  // namespace zep
