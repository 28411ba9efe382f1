/*
 * Registers a level's surfaces as engine materials and holds their shaders, on the calling thread
 * or on a task pool, and separately loads the level's decals. start stores the inputs and hands
 * over to run, which parses the surface chunk, fills the results and sets done_ as its last step.
 * The results and the stored inputs must be left alone until wait returns.
 */
#include "urender/level/level_surfaces.h"

#include <cstdio>
#include <cstring>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/taskpool/taskpool.h"
#include "physics/world/engine_material_source.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"

namespace {

constexpr uint32_t level_chunk_surfaces = 2;

// A NUL-terminated text of the chunk; false when the chunk ends first. Longer texts are cut to the
// room, the cursor still goes past the whole text.
bool read_text(memory_reader& r, char* out, uint32_t capacity) {
    const int32_t start = r.pos;
    while (r.pos < r.size && r.data[r.pos] != 0)
        ++r.pos;
    // The cursor goes back to the start of the text, so a failed read consumes nothing.
    if (r.pos >= r.size) {
        r.pos = start;
        return false;
    }
    uint32_t n = uint32_t(r.pos - start);
    // A text of 300 characters read into 260 bytes keeps 259 and the terminator, while the cursor
    // moves on by 301.
    if (n >= capacity) n = capacity - 1;
    std::memcpy(out, r.data + start, n);
    out[n] = 0;
    ++r.pos;
    return true;
}

// The first chunk with this id, as a view; false when it is absent or empty.
bool chunk_by_id(memory_reader& r, uint32_t id, memory_reader& view) {
    // Searching from the start lets callers ask for ids in any order. The view shares the reader's
    // bytes, which must outlive it.
    r.pos = 0;
    const uint32_t n = r.find_chunk(id);
    if (!n) return false;
    view = memory_reader(r.data + r.pos, int32_t(n));
    return true;
}

uint64_t elapsed_us(uint64_t from) {
    const uint64_t f = plat::counter_frequency();
    // Multiplied before dividing to keep the fraction of a second: 25000 ticks at 10 MHz give
    // 2500. An unknown frequency gives 0.
    return f ? (plat::counter() - from) * 1000000u / f : 0;
}

} // namespace

level_surfaces::level_surfaces() = default;

level_surfaces::~level_surfaces() {
    // A queued task holds a pointer to this object, so it has to finish before the members go.
    wait();
    release_shaders();
}

// An entry is three texts, a 16-bit sector and two flag bytes. When one is cut short, the entries
// before it stay in out, and run still registers those.
bool level_surfaces::parse(memory_reader& chunk, u_vector<level_surface>& out) {
    out.clear();
    uint16_t count = 0;
    if (!chunk.read(&count, 2)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        level_surface s;
        uint8_t flags[2] = {};
        // The texture text is limited to 260 bytes with its terminator, and ",lmap" may add five
        // more below, so s.textures needs at least 265.
        if (!read_text(chunk, s.shader, sizeof s.shader) || !read_text(chunk, s.textures, 260) ||
            !read_text(chunk, s.material, sizeof s.material) || !chunk.read(&s.sector, 2) ||
            !chunk.read(flags, 2))
            return false;
        if (flags[0]) std::strcat(s.textures, ",lmap");
        out.push_back(s);
    }
    return true;
}

void level_surfaces::start(memory_reader* level, engine_material_source* materials,
                           level_surface_shaders* shaders, taskpool* pool) {
    // An earlier task may still be reading the inputs that are replaced here.
    wait();
    level_ = level;
    materials_ = materials;
    shaders_ = shaders;
    pool_ = pool;
    if (!pool) {
        run();
        return;
    }
    // Cleared before the push; afterwards it could overwrite the true of a task that has already
    // finished, and wait would not end.
    done_.store(false, std::memory_order_release);
    pool->push(task{&run_task, this}, task_urgent);
}

void level_surfaces::wait() {
    // The acquire pairs with the release store at the end of run, which makes the task's results
    // visible to the waiting thread.
    help_tasks_while(pool_, [&] { return !done_.load(std::memory_order_acquire); });
}

void level_surfaces::release_shaders() {
    shaders_held_.clear();
}

void level_surfaces::run_task(void* self) {
    static_cast<level_surfaces*>(self)->run();
}

void level_surfaces::run() {
    indices_.clear();
    u_vector<level_surface> list;
    if (level_) {
        // A view of its own: the loading thread goes on reading other chunks of the same bytes.
        memory_reader whole(level_->data, level_->size);
        memory_reader chunk;
        if (chunk_by_id(whole, level_chunk_surfaces, chunk) && !parse(chunk, list))
            log_printf("! [render] level surfaces: an entry runs past its chunk, %u read", list.size());
    }
    for (const level_surface& s : list) {
        // Without a material source a surface still gets an entry, 0xFFFF, so that indices_ keeps
        // the order and length of the list.
        const uint16_t index = materials_
                                   ? materials_->find_or_add(s.shader, s.textures, s.material, s.sector)
                                   : uint16_t(0xFFFF);
        indices_.push_back(index);
        if (!shaders_) continue;
        // Surfaces without a shader add nothing, so positions in shaders_held_ need not match
        // those in indices_.
        if (shader_instance* sh = shaders_->surface_shader(s.shader, s.textures))
            shaders_held_.push_back(ref_ptr<shader_instance>::adopt(sh));
    }
    done_.store(true, std::memory_order_release);
}

level_decals::totals level_decals::load(memory_reader& file, mesh_server& server,
                                        static_visual_placer* placer) {
    totals t;
    file.pos = 0;
    file.skip_chunk(); // record 0: two words nobody reads
    memory_reader list;
    if (file.next_chunk_view(list)) {
        while (list.pos < list.size) {
            memory_reader decal;
            if (!list.next_chunk_view(decal)) {
                list.skip_chunk(); // an empty record, or a damaged one that ends the list
                continue;
            }
            memory_reader name_rec, data_rec;
            char name[260] = {};
            // A decal needs a name in chunk 0 and data in chunk 1. If either is absent or empty
            // the decal is skipped and the list goes on; the number logged is the count created so
            // far.
            if (!chunk_by_id(decal, 0, name_rec) || !read_text(name_rec, name, sizeof name) ||
                !chunk_by_id(decal, 1, data_rec)) {
                log_printf("! [render] decal record %u damaged", t.created);
                continue;
            }
            const uint64_t c0 = plat::counter();
            model_load_request rq;
            rq.name = str_shared(name);
            rq.flags = model_level_geometry;
            rq.server = &server;
            ref_ptr<visual> v = server.load_model(name, &data_rec, rq);
            t.create_us += elapsed_us(c0);
            // A model that fails to load adds to the time but not to the count.
            if (!v) continue;
            ++t.created;
            const uint64_t a0 = plat::counter();
            // v gives up its reference at the end of this pass, so a placer that keeps the visual
            // must hold its own.
            if (placer) placer->place_static_visual(v.get());
            t.append_us += elapsed_us(a0);
        }
    }
    // The times are summed in microseconds and turned into milliseconds only here, so decals that
    // take less than one still count.
    log_printf("* decals: %d ms create, %d ms append", int(whole_ms(t.create_us)),
               int(whole_ms(t.append_us)));
    return t;
}
