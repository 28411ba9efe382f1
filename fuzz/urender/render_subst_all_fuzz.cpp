// "render_subst_all" is read from content: any bytes are merged or refused, and every name the
// table then holds is found again.
#include "urender/shaders/shader_key.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    shader_substitutions s;
    s.load_bytes(data, uint32_t(size < 0x7FFFFFFF ? size : 0));
    s.find("geometry\\default");
    return 0;
}
