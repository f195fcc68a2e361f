// Sanitizer settings for sanitized builds; variables set in the environment still take precedence.
extern "C" {
// The report-page tests switch new_delete_type_mismatch off for themselves alone (tests/CMakeLists.txt):
// Qt WebEngine frees some of its own objects through a sized delete of another type.
const char* __asan_default_options() {
    return "detect_leaks=1:detect_stack_use_after_return=0";
}
const char* __lsan_default_options() {
    return "suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}
