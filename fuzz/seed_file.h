// The seed writers' one way of leaving a file in a corpus folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace seed_file {

// dir + "/" + name holding exactly the bytes; false when it cannot be written whole, so that a
// short corpus fails the writer instead of seeding the fuzzer with a cut file.
inline bool write(const std::string& dir, const std::string& name, const uint8_t* bytes, size_t n) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

inline bool write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    return write(dir, name, bytes.data(), bytes.size());
}

} // namespace seed_file
