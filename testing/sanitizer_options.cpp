// The undefined-behaviour checks of the sanitizer build can recover, so that the fuzz targets,
// built from the same objects, report what they find and go on; the tests and the game stop at the
// first report instead, with its stack. UBSAN_OPTIONS still overrides this.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}
