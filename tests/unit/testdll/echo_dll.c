/* A DLL for the DllInterface tests: exports of 0 to 8 arguments in the
 * standard-call (std0..std8) and C (cd0..cd8) conventions that record the
 * words they receive, so argument order, the stack and results can be checked
 * from a script. Exports are undecorated (linked with --kill-at). */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((dllexport))

/* The record a script reads through echo_record(): byte offsets
 * 0 calls, 4 count, 8..39 args[0..7], 40 address of the first argument. */
static struct {
    uint32_t calls;
    uint32_t count;
    uint32_t args[8];
    uint32_t first_arg_address;
} record;

static uint32_t echo(uint32_t count, const uint32_t* args, const uint32_t* first) {
    uint32_t i, sum = 0;
    record.calls++;
    record.count = count;
    memset(record.args, 0, sizeof record.args);
    for (i = 0; i < count; ++i) {
        record.args[i] = args[i];
        sum += args[i];
    }
    record.first_arg_address = (uint32_t)(uintptr_t)first;
    return sum;
}

#define T uint32_t
#define ECHO(n, ...)                          \
    {                                         \
        const uint32_t words[] = {__VA_ARGS__}; \
        return echo(n, words, &a1);           \
    }

EXPORT T __stdcall std0(void) { return echo(0, 0, 0); }
EXPORT T __stdcall std1(T a1) ECHO(1, a1)
EXPORT T __stdcall std2(T a1, T a2) ECHO(2, a1, a2)
EXPORT T __stdcall std3(T a1, T a2, T a3) ECHO(3, a1, a2, a3)
EXPORT T __stdcall std4(T a1, T a2, T a3, T a4) ECHO(4, a1, a2, a3, a4)
EXPORT T __stdcall std5(T a1, T a2, T a3, T a4, T a5) ECHO(5, a1, a2, a3, a4, a5)
EXPORT T __stdcall std6(T a1, T a2, T a3, T a4, T a5, T a6) ECHO(6, a1, a2, a3, a4, a5, a6)
EXPORT T __stdcall std7(T a1, T a2, T a3, T a4, T a5, T a6, T a7) ECHO(7, a1, a2, a3, a4, a5, a6, a7)
EXPORT T __stdcall std8(T a1, T a2, T a3, T a4, T a5, T a6, T a7, T a8) ECHO(8, a1, a2, a3, a4, a5, a6, a7, a8)

EXPORT T __cdecl cd0(void) { return echo(0, 0, 0); }
EXPORT T __cdecl cd1(T a1) ECHO(1, a1)
EXPORT T __cdecl cd2(T a1, T a2) ECHO(2, a1, a2)
EXPORT T __cdecl cd3(T a1, T a2, T a3) ECHO(3, a1, a2, a3)
EXPORT T __cdecl cd4(T a1, T a2, T a3, T a4) ECHO(4, a1, a2, a3, a4)
EXPORT T __cdecl cd5(T a1, T a2, T a3, T a4, T a5) ECHO(5, a1, a2, a3, a4, a5)
EXPORT T __cdecl cd6(T a1, T a2, T a3, T a4, T a5, T a6) ECHO(6, a1, a2, a3, a4, a5, a6)
EXPORT T __cdecl cd7(T a1, T a2, T a3, T a4, T a5, T a6, T a7) ECHO(7, a1, a2, a3, a4, a5, a6, a7)
EXPORT T __cdecl cd8(T a1, T a2, T a3, T a4, T a5, T a6, T a7, T a8) ECHO(8, a1, a2, a3, a4, a5, a6, a7, a8)

/* The record's address. */
EXPORT void* __cdecl echo_record(void) { return &record; }

/* Returns its argument: with the result types of a bound function this turns
 * a word into a text, a pointer or a boolean. */
EXPORT T __stdcall echo_return(T value) { return value; }

/* Returns its argument as a floating-point value, in st(0). */
EXPORT double __stdcall echo_double(T value) { return (double)value; }
