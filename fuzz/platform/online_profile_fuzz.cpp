// The online layer's profile file lives in the user's folder and may be edited or damaged: any bytes
// must be refused or decoded whole, and what decodes must encode back to the same bytes.
#include "platform/online/profile_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    // A copy of exactly the input's size, so the sanitizer sees any read past it.
    std::vector<uint8_t> in(data, data + size);
    plat::online::profile_data p;
    if (!plat::online::profile_decode(in.data(), in.size(), &p)) return 0;
    const std::string again = plat::online::profile_encode(p);
    if (again.size() != size || std::memcmp(again.data(), in.data(), size) != 0) __builtin_trap();
    return 0;
}
