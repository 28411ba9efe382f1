// Effect sources come from content and mods: any text compiles or fails with messages, through the
// preprocessor, the technique and state-block parser and glslang, never reading outside the text.
//
// Input: the .fx text; "#include" names open the input's second half (after a NUL) as "inc.h".
#include "platform/gpu/fx.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct sink final : plat::gpu::fx_sink {
    size_t bytes = 0;
    void write(const void*, size_t n) override { bytes += n; }
};

struct one_include final : plat::gpu::fx_include {
    std::string text;
    bool open(const char* name, const char** data, uint32_t* bytes) override {
        if (std::strcmp(name, "inc.h") != 0) return false;
        *data = text.data();
        *bytes = uint32_t(text.size());
        return true;
    }
    void close(const char*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    one_include inc;
    if (nul) inc.text.assign(text + n + 1, size - n - 1);
    sink out, errors;
    const plat::gpu::fx_define defines[] = {{"QUALITY_LEVEL", "3"}, {nullptr, nullptr}};
    const bool ok = plat::gpu::fx_compile(text, n, defines, &inc, &out, &errors);
    if (ok == (out.bytes == 0)) __builtin_trap(); // success writes an effect, failure none
    return 0;
}
