// Sanitizer settings for sanitized builds; variables set in the environment still take precedence.
extern "C" {
// Qt WebEngine's own code frees some objects through a sized delete of another type while a report
// page navigates; the check cannot be limited to one library, and our code has the compiler's
// -Wdelete-non-virtual-dtor for the same fault.
const char* __asan_default_options() {
    return "detect_leaks=1:detect_stack_use_after_return=0:new_delete_type_mismatch=0";
}
const char* __lsan_default_options() {
    return "suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}
