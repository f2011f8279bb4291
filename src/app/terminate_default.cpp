// The stub's own default std::terminate handler, in place of libstdc++'s
// verbose one. That one writes the escaped exception's demangled type to
// stderr, which a GUI program does not have, and brings the whole C++
// demangler (some 45 KiB) with it. The program routes std::terminate to its
// crash report as soon as it starts (crash_dump.cpp); before that, and if
// the route is ever taken away, a terminate ends the process as the verbose
// handler would after its message: with abort().
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
