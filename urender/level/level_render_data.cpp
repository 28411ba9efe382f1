/*
 * Takes the surfaces, models and sectors through a level load, all reading the same bytes in
 * memory. The surfaces may register on a task pool in the meantime; the models wait for them, and
 * the sectors need the finished model table. loaded_ is set last and guards unload.
 */
#include "urender/level/level_render_data.h"

#include <cstdio>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "urender/models/mesh_server.h"
#include "urender/settings/render_services.h"
#include "urender/textures/textures.h"

namespace {

ref_ptr<memory_reader> read_level_file(vfs* fs, const char* folder, const char* leaf) {
    char path[260];
    const int n = std::snprintf(path, sizeof path, "%s%s", folder, leaf);
    // No file system or a path that would be cut gives a null reader, the same as no file for the
    // callers.
    if (!fs || n < 0 || n >= int(sizeof path)) return ref_ptr<memory_reader>();
    return fs->read_file(path);
}

} // namespace

void level_render_data::load(const uint8_t* level, uint32_t size, const char* folder, const char* name,
                             const level_render_inputs& in) {
    if (loaded_) unload();
    const char* dir = folder ? folder : "";
    server_.set_level(dir, name ? name : "");
    if (in.files) server_.set_vfs(in.files);
    // This reader lives on the stack and the surface task is given a pointer to it, so the wait
    // below must happen before this method returns.
    memory_reader reader(level, level ? int32_t(size) : 0);
    surfaces_.start(level ? &reader : nullptr, in.materials, in.shaders, in.tasks);
    render_progress("render-wmarks");

    ref_ptr<memory_reader> list = read_level_file(in.files, dir, "level.pf");
    if (in.textures) textures::instance().load_ao_map(dir);
    render_progress("render-lmap");

    // The static models name the surfaces' engine materials: those must be registered first.
    surfaces_.wait();
    models_.load(level ? &reader : nullptr, list.get(), in.preloader, in.anim);
    render_progress("render-meshes");

    ref_ptr<memory_reader> portals = read_level_file(in.files, dir, "level.portals");
    sectors_.load(level ? &reader : nullptr, portals.get(), server_.level_models(), in.sound);
    render_progress("render-sectors");

    if (in.textures) textures::instance().prefetch(dir, in.resident);
    render_progress("render-tex_prefetch");
    // The release store pairs with the acquire in loaded(): a thread that sees true also sees
    // everything loaded above.
    loaded_.store(true, std::memory_order_release);
}

bool level_render_data::unload() {
    if (!loaded_) return false;
    sectors_.unload();
    surfaces_.release_shaders();
    models_.unload();
    loaded_.store(false, std::memory_order_release);
    return true;
}
