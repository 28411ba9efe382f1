// "fonts_<lang>.bin" is content a modder writes: whatever its bytes, the library never reads outside
// the file, keeps only glyphs inside their sheet and tables of at most 65535 glyphs, measures any
// text with what it kept, and a reload of the same bytes keeps every description.
#include <cstdint>
#include <vector>

#include "core/files/memory_reader.h"
#include "urender/fonts/cfont.h"
#include "urender/fonts/font_library.h"
#include "urender/textures/texture.h"

namespace {

struct fuzz_host final : font_host {
    const std::vector<uint8_t>* file = nullptr;
    ref_ptr<memory_reader> read_file(const char*) override {
        return ref_ptr<memory_reader>(memory_reader::create_view(file->data(), int32_t(file->size())));
    }
    const char* language() override { return "us"; }
    ref_ptr<texture> texture_by_name(const char*) override { return {}; }
    shader_instance* shader_by_name(const char*, const char*) override { return nullptr; }
    void load_secondary_table(const char*) override {}
    void release_secondary_table() override {}
    render_cmd_list& commands() override { __builtin_trap(); }
    void output_size(float* w, float* h) override { *w = 1280.0f, *h = 720.0f; }
    float horizontal_scale() override { return 1.0f; }
    uint32_t frame() override { return 0; }
    bool output_active() override { return true; }
    bool stereo_active() override { return false; }
    uint32_t char_for_index(uint32_t) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFFu) return 0;
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> file(data, data + size);
    fuzz_host host;
    host.file = &file;
    font_library lib(host);
    if (!lib.load()) {
        if (lib.base_count() != 0) __builtin_trap();
        return 0;
    }
    const char text[] = "Abc \xE1\x05 xyz";
    auto check = [&] {
        for (uint32_t i = 0; i < lib.base_count(); ++i) {
            font_desc& d = *lib.base(i);
            if (d.glyphs.size() > font_max_glyphs) __builtin_trap();
            for (const font_glyph& g : d.glyphs)
                if (g.width && (g.x < 0 || g.y < 0)) __builtin_trap();
            if (!lib.font_by_name(d.name)) __builtin_trap();
            cfont f(host, &d);
            f.text_width(text);
            f.text_height(text);
            f.fit_count(text, 16.0f, 40.0f, true);
            f.fit_count(text, 16.0f, 40.0f, false);
        }
    };
    check();
    const uint32_t count = lib.base_count();
    lib.reload();
    if (lib.base_count() != count) __builtin_trap();
    check();
    return 0;
}
