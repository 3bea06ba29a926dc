// Options for the sanitizer runtimes, compiled into every test program of a
// sanitizer build so that ctest needs no environment of its own.
#include <cstdlib>

extern "C" {
const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=1:strict_string_checks=1"; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" KIV_TSAN_SUPPRESSIONS;
}
const char* __lsan_default_options() { return "suppressions=" KIV_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
}

// The programs the tests start (kivcolor-render) are built with the same sanitizers but without
// these defaults: they get the leak suppressions through the environment, unless one is set.
namespace {
const int ExportedLeakOptions = setenv("LSAN_OPTIONS", "suppressions=" KIV_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
}
