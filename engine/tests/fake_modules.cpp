#include "engine/tests/fake_modules.h"

#include "core/async/io_request.h"
#include "engine/session/modules.h"

namespace {

fake_table* g_current = nullptr;
bool g_subtitles_live = false;
uint32_t g_resets = 0;

fake_table* make(const char* language, bool loaded) {
    fake_table* t = new fake_table;
    t->name = language ? language : "";
    t->loaded = loaded;
    return t;
}

void destroy(istring_table* t) {
    delete static_cast<fake_table*>(t);
}

struct install {
    install() {
        ui_module m;
        m.table_load = [](const char* language) -> istring_table* { return make(language, false); };
        m.table_build = [](const io_bytes* data, const char* language) -> istring_table* {
            return make(language, data && data->size() > 0);
        };
        m.table_destroy = &destroy;
        m.table_install = [](istring_table* t) {
            destroy(g_current);
            g_current = static_cast<fake_table*>(t);
        };
        m.subtitles_create = [] { g_subtitles_live = true; };
        m.subtitles_reset = [] { g_resets += g_subtitles_live ? 1 : 0; };
        m.subtitles_destroy = [] {
            g_subtitles_live = false;
            g_resets = 0;
        };
        g_ui_module = m;
    }
} g_install;

} // namespace

namespace fake_ui {
fake_table* current() {
    return g_current;
}
uint32_t resets() {
    return g_resets;
}
} // namespace fake_ui
