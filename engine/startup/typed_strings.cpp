/*
 * Parses the identifier file into one process-wide vector of tagged strings. The entry point
 * checks the switch, reads the file and passes its bytes on; those are walked once to validate
 * every record and a second time to fill the vector.
 */
#include "engine/startup/typed_strings.h"

#include <cstring>

#include "core/files/loose_file.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/refs/ref_counted.h"
#include "core/strings/cmd_options.h"

namespace typed_strings {

u_vector32<str_shared>& table() {
    static u_vector32<str_shared> t;
    return t;
}

bool load_bytes(const uint8_t* data, size_t size) {
    u_vector32<str_shared>& t = table();
    // Both the read of n at offset 4 and the unsigned size - 8 below rely on this check. Exactly 8
    // bytes with n = 0 is accepted and gives an empty table.
    if (size < 8) {
        log_printf("! typed_strings.bin: truncated header (%u bytes)", unsigned(size));
        t.free();
        return false;
    }
    uint32_t n;
    std::memcpy(&n, data + 4, 4);
    // Walk the records once before touching the table, so a damaged file leaves nothing half-loaded.
    // Each record takes at least 3 bytes, which bounds n by the file size.
    if (n > (size - 8) / 3) {
        log_printf("! typed_strings.bin: %u records do not fit %u bytes", n, unsigned(size));
        t.free();
        return false;
    }
    size_t pos = 8;
    for (uint32_t i = 0; i < n; ++i) {
        // The test of pos + 2 keeps the unsigned size - pos - 2 from wrapping. A record at 8
        // holding "ab" has its text at 10 and its NUL at 12, so the next record starts at 13.
        const void* nul = pos + 2 <= size ? std::memchr(data + pos + 2, 0, size - pos - 2) : nullptr;
        if (!nul || size_t(static_cast<const uint8_t*>(nul) - (data + pos + 2)) >
                        memory::shared::string::max_length) {
            log_printf("! typed_strings.bin: record %u is damaged", i);
            t.free();
            return false;
        }
        pos = size_t(static_cast<const uint8_t*>(nul) - data) + 1;
    }
    fail_if_text(!t.resize(n), false, "! typed_strings.bin: out of memory for %u records", n);
    pos = 8;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t tag;
        std::memcpy(&tag, data + pos, 2);
        const char* text = reinterpret_cast<const char*>(data + pos + 2);
        size_t len = std::strlen(text); // bounded: the walk above found its NUL
        t[i].assign(text, len, tag);
        pos += 2 + len + 1;
    }
    return true;
}

bool load(const char* command_line) {
    if (!command_line || !option_find(command_line, "-identifiers")) return true;
    ref_ptr<autofree_reader> file(loose_file_read("typed_strings.bin"));
    fail_if_text(!file, false, "! typed_strings.bin: cannot be read");
    return load_bytes(file->data, size_t(file->size));
}

} // namespace typed_strings
