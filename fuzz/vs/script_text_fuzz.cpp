// Modders write script sources by hand: any text must compile or be refused with an error naming its
// line, and a compiled script must read back in the engine.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "tools/contentc/script_graph.h"
#include "vs/tests/vs_test_blocks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), vs_test::register_test_blocks(), true);
    (void)once;
    static vs_test::call_lists lists;
    if (size < 1 || size > (1u << 16)) return 0;
    content::script_options o;
    o.keyed = data[0] & 1;
    o.numbered_sections = data[0] & 2;
    o.version = (data[0] & 12) == 4 ? 4 : (data[0] & 12) == 8 ? 13 : 20;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<content::script_file> out;
    content::error err;
    if (!content::compile_scripts(text, "fuzz", o, out, err)) {
        if (err.line < 0 || err.message.empty()) __builtin_trap();
        return 0;
    }
    for (const content::script_file& f : out) {
        if (f.bytes.empty()) __builtin_trap();
        ref_ptr<archive_stream> ar = archive_reader_create({}, f.bytes.data(), uint32_t(f.bytes.size()));
        if (!ar) __builtin_trap();
        ref_ptr<archive_stream> s = ar->open_section(0, "script");
        if (!s) __builtin_trap();
        // Classes the test registry does not hold fail the load; that is all they may do.
        vs_container g(nullptr);
        g.load(*s, false, true);
    }
    return 0;
}
