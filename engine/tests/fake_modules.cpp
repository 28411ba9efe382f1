/*
 * Backs the fake UI module with file-level state: the installed string table, whether subtitles
 * exist, and their reset count. Tables are made on the heap and belong to the caller until they
 * are installed or destroyed.
 */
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

void destroy_table(istring_table* t) {
    delete static_cast<fake_table*>(t);
}

fake_ui_module g_fake_ui;
// The comma expression runs the installation during static initialisation, before any test starts.
[[maybe_unused]] const bool installed = (modules_install_ui(&g_fake_ui), true);

} // namespace

istring_table* fake_ui_module::table_load(const char* language) {
    return make(language, false);
}
istring_table* fake_ui_module::table_build(const io_bytes* data, const char* language) {
    // Null or empty data still gives a table, only marked as not loaded.
    return make(language, data && data->size() > 0);
}
void fake_ui_module::table_destroy(istring_table* t) {
    destroy_table(t);
}
void fake_ui_module::table_install(istring_table* t) {
    // Installing takes ownership and deletes the table before it; installing null leaves none.
    destroy_table(g_current);
    g_current = static_cast<fake_table*>(t);
}
void fake_ui_module::subtitles_create() {
    g_subtitles_live = true;
}
void fake_ui_module::subtitles_reset() {
    g_resets += g_subtitles_live ? 1 : 0;
}
void fake_ui_module::subtitles_destroy() {
    g_subtitles_live = false;
    g_resets = 0;
}

namespace fake_ui {
fake_table* current() {
    return g_current;
}
uint32_t resets() {
    return g_resets;
}
} // namespace fake_ui
