/*
 * Owns the list of texture objects and decides where each gets its pixels. A material's text
 * becomes one shared object in named, and its load goes to load_texture: streamable textures get a
 * slot of a 64 pool, others are read whole, and only while static_load is set. Calls to update
 * then promote streamed textures, through queue_stream and the requests back into the pools. start
 * builds the state in a fixed order, and release_all empties it while the texture objects stay in
 * the list. lock_ guards that list; named lets go of it before a first load, which may ask for
 * further textures.
 */
#include "urender/textures/textures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "platform/gpu/gpu.h"
#include "urender/textures/texture_files.h"
#include "urender/device/dx11_backend.h"
#include "core/vfs/vfs.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_requests.h"
#include "core/async/async_queue.h"
#include "platform/os/os_threads.h"
#include "urender/textures/view_hold.h"
#include "core/vfs/file_finder.h"

textures& textures::instance() {
    static textures t;
    return t;
}

textures::textures() {
    metadata_.set_aliases(&aliases_);
    texture_pool::init_chain(pools_[0], 0);
    texture_pool::init_chain(pools_[1], 1);
}

textures::~textures() {
    release_named();
    mem_free(grades_);
    grades_ = nullptr;
    placeholders_.free();
    cube_files_.free();
    // Slots are emptied while the list still counts its textures, so release_slot can clear each
    // texture's slot pointer before the last references go.
    for (auto& chain : pools_)
        for (texture_pool& p : chain)
            for (texture_slot& s : p.slots)
                texture_pool::release_slot(&s);
    for (texture* t : list_)
        t->release();
    list_.free();
}

namespace {

// The row order is the order of the indices into named_, such as named_grd. The last number of a
// size asks for a mip chain when it is 1.
struct named_row {
    const char* name;
    uint32_t code;
    texture_size size;
};
// Device format codes: 11 A8, 0 BC1, 1 BC3, 2 RGBA8; depth -6 is a cube.
const named_row named_rows[textures::named_count] = {
    {"lmap", 11, {4096, 4096, 1, 0}},     {"$skybox", 1, {1024, 1024, -6, 0}},
    {"$skybox2", 1, {1024, 1024, -6, 0}}, {"$env", 0, {512, 512, -6, 1}},
    {"$grd", 2, {16, 16, 16, 0}},
};

} // namespace

ref_ptr<texture> textures::find(const char* name) {
    return ref_ptr<texture>(named(name));
}

// The cuts apply one after the other: "slot=wall*2/x" loses "/x", then "slot=", then "*2", and
// leaves "wall". A name of 260 characters or more fails instead of being shortened, since a
// shortened one could match another texture.
bool textures::cut_name(const char* name, char (&out)[260]) {
    if (!name || !name[0]) name = "invalid";
    const size_t n = std::strlen(name);
    if (n >= sizeof(out)) return false;
    std::memcpy(out, name, n + 1);
    // Material texture strings carry options after the name: "a/b", "a.dds", "slot=a", "a*x".
    if (char* slash = std::strchr(out, '/')) *slash = 0;
    if (char* dot = std::strrchr(out, '.')) *dot = 0;
    if (char* eq = std::strchr(out, '=')) std::memmove(out, eq + 1, std::strlen(eq + 1) + 1);
    if (char* star = std::strchr(out, '*')) *star = 0;
    return true;
}

texture* textures::named(const char* name) {
    char cut[260];
    if (!cut_name(name, cut)) return nullptr;
    // Text that cuts to nothing, such as ".dds", becomes "invalid". Resolving the alias before the
    // search makes both names share one object.
    const str_shared key = aliases_.resolve(texture_name_key(cut[0] ? cut : "invalid"));
    if (key.is_null()) return nullptr;
    texture* t = nullptr;
    {
        // Search and insertion share one hold of the lock; otherwise two threads asking for a new
        // name could each add an object.
        lock_guard<spin_lock> g(lock_);
        for (uint32_t i = 0; i < list_.size(); ++i)
            if (list_[i]->name() == key) {
                // Names asked for often drift to the front, one place a request.
                if (i > 0) std::swap(list_[i], list_[i - 1]);
                return list_[i > 0 ? i - 1 : 0];
            }
        t = new texture(this, key.c_str());
        if (!t) return nullptr;
        // This is the list's own reference; purge takes a count of 1 to mean that nobody else uses
        // the texture.
        t->add_ref();
        if (!list_.push_back(t)) {
            t->release();
            return nullptr;
        }
    }
    // A named device texture's object may have been purged since its binding: a new one takes
    // the device texture again, or effects would sample nothing.
    for (uint32_t i = 0; i < named_count; ++i)
        if (named_[i] && std::strcmp(key.c_str(), named_rows[i].name) == 0) {
            t->set_shader_view(named_[i]);
            t->flags |= texture::flag_not_from_file;
        }
    // The first load may ask for further textures (animation frames), so it runs unlocked.
    t->created();
    return t;
}

const char* textures::named_texture_name(uint32_t i) {
    return i < named_count ? named_rows[i].name : "";
}

void textures::start() {
    metadata_.load(file_system());
    load_cube_files();
    load_aliases();
    if (!grades_) {
        // Five blocks: the first is the volume's staging copy, the next two are tables that start
        // at 128, and the last two are not filled here. release_all leaves the memory, so a later
        // start keeps its contents.
        grades_ = static_cast<uint8_t*>(mem_alloc_aligned(grade_bytes * 5, 16, "texgen"));
        // Neutral until a grade file arrives (an offset of 0 is byte 127.5 in the tables, 127 in
        // the volume): zeros would map every colour to black.
        if (grades_) {
            std::memset(grades_, 127, grade_bytes);
            std::memset(grades_ + grade_bytes, 128, grade_bytes * 2);
        }
    }
    create_named();
    grade_built_ = false;
    // The volume starts as the staging table holds it (neutral before the first build), so a
    // frame drawn before any build keeps its colours.
    if (grades_ && named_[named_grd]) render_device().update_texture_level(named_[named_grd], 0, 0, grades_);
    bind_named();
    {
        // The large classes first, BC3 before BC1; the 64 classes once the static textures are in.
        for (uint32_t size_class = 0; size_class < 3; ++size_class) {
            pools_[1][size_class].create_textures();
            pools_[0][size_class].create_textures();
        }
    }
    load_static_textures();
    placeholders_.free();
    // placeholders_ holds a reference to each, so purge does not drop them while other textures
    // show their views.
    for (const char* n : {"_streamer\\diffuse", "_streamer\\diffusea", "_streamer\\mul2x", "_streamer\\bump"})
        if (ref_ptr<texture> p = find(n)) placeholders_.push_back(p);
    {
        pools_[1][3].create_textures();
        pools_[0][3].create_textures();
    }
}

void textures::create_named() {
    for (uint32_t i = 0; i < named_count; ++i) {
        plat::gpu::view* v = render_device().create_texture(named_rows[i].code, named_rows[i].size, nullptr);
        hold_view(named_[i], v);
        if (v) v->release();
    }
}

void textures::release_named() {
    for (plat::gpu::view*& v : named_)
        hold_view(v, nullptr);
}

void textures::bind_named() {
    for (uint32_t i = 0; i < named_count; ++i) {
        ref_ptr<texture> t = find(named_rows[i].name);
        if (!t) continue;
        t->set_shader_view(named_[i]);
        t->flags |= texture::flag_not_from_file;
    }
}

void textures::load_cube_files() {
    vfs* fs = file_system();
    if (!fs) return;
    file_entries names;
    find_files(fs, &names, "content\\textures\\", "*.dc", false, false);
    for (const file_entry& f : names) {
        char path[300];
        if (std::snprintf(path, sizeof(path), "content\\textures\\%s", f.name()) >= int(sizeof(path)))
            continue;
        const str_shared key(path);
        uint32_t at = 0;
        // Entries stay in ascending sort_key order. The scan stops at the first one not below the
        // key, which is both the place to insert and the place where a duplicate is looked for.
        while (at < cube_files_.size() && cube_files_[at].path.sort_key() < key.sort_key())
            ++at;
        if (at < cube_files_.size() && cube_files_[at].path == key) continue; // the first one stays
        ref_ptr<memory_reader> bytes = fs->read_file(path);
        if (!bytes) continue;
        cube_file_entry e{key, bytes};
        cube_files_.insert(at, e);
    }
    free_file_entries(&names);
}

const memory_reader* textures::cube_file(const char* path) const {
    const str_shared key(path);
    for (const cube_file_entry& e : cube_files_)
        if (e.path == key) return e.bytes.get();
    return nullptr;
}

void textures::release_all() {
    release_named();
    placeholders_.free();
    statics_.free();
    for (auto& chain : pools_)
        for (texture_pool& p : chain) {
            for (texture_slot& s : p.slots)
                texture_pool::release_slot(&s);
            p.release_textures();
            // A read that completes while these are null finds no source or target and changes
            // nothing, so it does not touch the released slots.
            p.pending_source = p.pending_target = nullptr;
            for (texture_slot& s : p.slots)
                s.pending = 0;
        }
    lock_guard<spin_lock> g(lock_);
    for (texture* t : list_) {
        t->set_shader_view(nullptr);
        t->set_target_view(nullptr);
    }
    metadata_.clear();
    aliases_.clear();
    cube_files_.free();
}

void textures::release_targets() {
    {
        lock_guard<spin_lock> g(lock_);
        for (texture* t : list_)
            t->drop_target();
    }
    purge();
}

void textures::restore_targets() {
    {
        u_vector<texture*> again;
        {
            lock_guard<spin_lock> g(lock_);
            for (texture* t : list_)
                if (t->target_serial()) {
                    // The extra reference keeps the texture alive once the lock is gone, when a
                    // purge could otherwise free it.
                    t->add_ref();
                    again.push_back(t);
                }
        }
        // Outside the lock: a target's creation asks the device, which may log and wait.
        for (texture* t : again) {
            t->recreate_target();
            t->release();
        }
    }
    bind_named();
}

void textures::purge() {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < list_.size();) {
        // A count of 1 is the list's own reference; slot occupants have another and stay. The last
        // entry moves into the gap and i does not advance, so that entry is tested next: removing
        // a from a, b, c leaves c, b with c up next.
        if (list_[i]->ref_count() == 1) {
            list_[i]->release();
            list_[i] = list_.back();
            list_.pop_back();
        } else {
            ++i;
        }
    }
}

vfs* textures::file_system() const {
    return fs_ ? fs_ : vfs::instance();
}

ref_ptr<memory_reader> textures::read_content(const char* path) const {
    vfs* fs = file_system();
    return fs ? fs->read_file(path) : ref_ptr<memory_reader>();
}

texture* textures::placeholder_for(const texture_metadata* m) {
    if (!m) return nullptr;
    switch (m->type()) {
    case 0:
    case 4:
    case 6:
        return named(m->format() == texture_metadata::format_bc1 ? "_streamer\\diffuse"
                                                                 : "_streamer\\diffusea");
    case 7:
        return named("_streamer\\diffusea");
    case 1:
        return named("_streamer\\mul2x");
    case 5:
    case 8:
        return named("_streamer\\bump");
    default:
        return nullptr;
    }
}

void textures::load_texture(texture* t) {
    if (!t) return;
    // Eviction and the nested named calls below run while t is in use, so a reference is held for
    // the whole call.
    ref_ptr<texture> hold(t);
    const texture_metadata* m = t->metadata().get();
    if (m && m->streamable()) {
        // A streamable texture starts in class 3, the 64 one, of its format's chain, whatever its
        // full size.
        texture_pool& p = pool(m->format() == texture_metadata::format_bc3 ? 1 : 0, 3);
        const uint32_t now = render_now_ms();
        texture_slot* victim = p.find_victim(now);
        if (!victim) return;
        if (texture* old = victim->occupant.get()) {
            ref_ptr<texture> keep(old);
            old->evict();
        }
        texture_pool::release_slot(victim);
        texture_pool::place(victim, t);
        // The decay since the last use is folded into the priority before last_use is reset: 0.5
        // last used 3000 ms ago becomes 0.125. The small addend keeps the score above 0, so this
        // slot does not tie with an empty one in find_victim.
        t->priority = t->priority / (float(now - t->last_use) * 0.001f + 1.0f) + 0.0000001f;
        t->last_use = now;
        if (victim->view) {
            if (prefetch_data_) {
                render_device().update_texture_level(victim->view, 0, 0, prefetch_data_);
            } else {
                uint8_t image[average_image_bytes_bc3];
                average_colour_image(m->avg_color,
                                     m->format() == texture_metadata::format_bc3 ? texture_format_bc3
                                                                                 : texture_format_bc1,
                                     image);
                render_device().update_texture_level(victim->view, 0, 0, image);
            }
        }
        prefetch_data_ = nullptr;
        return;
    }
    if (static_load) {
        // The placeholder shows until the whole file is read.
        if (texture* p = placeholder_for(m); p && p != t) {
            t->set_shader_view(p->shader_view);
            t->set_target_view(p->target_view);
        }
        t->flags |= texture::flag_whole_file;
        load_whole_file(t);
        return;
    }
    // While static_load is off, a texture that does not stream is not read. It is redirected to
    // "invalid", except when it is that texture itself, which would then point at itself.
    log_printf("#!! forbidden non streamable texture: %s", t->metadata_name());
    texture* invalid = named("invalid");
    if (invalid != t) t->redirect(invalid);
}

namespace {
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

// The file opens with a zero word and a count that is just logged. Each record is an unread word,
// a length and that many bytes: name, zero byte, format byte (0 for BC1, otherwise BC3) and the 64
// x 64 image. The result counts records by format, including those whose texture already has a
// slot.
uint32_t textures::prefetch(const char* level_folder, render_resources* resident) {
    char path[300];
    if (!level_folder ||
        std::snprintf(path, sizeof(path), "%slevel.textures", level_folder) >= int(sizeof(path)))
        return 0;
    ref_ptr<memory_reader> file = read_content(path);
    if (!file || file->size < 8) return 0;
    const uint8_t* p = file->data;
    const uint32_t size = uint32_t(file->size);
    if (read_le32(p) != 0) return 0;
    log_printf("* textures::prefetch %d", int(read_le32(p + 4)));
    uint32_t bc1 = 0, bc3 = 0, at = 8;
    // A length beyond the remaining bytes ends the loop, so at never passes size and the unsigned
    // difference cannot wrap.
    while (size - at >= 8) {
        const uint32_t length = read_le32(p + at + 4);
        at += 8;
        if (length > size - at) break; // a record past the end: the rest is damaged
        const uint8_t* rec = p + at;
        at += length;
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(rec, 0, length));
        // The format byte after the terminator must lie inside the record too: for "ab" the zero
        // is at 2, so the length must be at least 4.
        if (!nul || uint32_t(nul - rec) + 2 > length) continue;
        const bool is_bc1 = nul[1] == 0;
        const uint32_t image = is_bc1 ? 2048 : 4096;
        ++(is_bc1 ? bc1 : bc3);
        ref_ptr<texture> t = find(reinterpret_cast<const char*>(rec));
        if (!t) continue;
        if (resident) resident->request_part(this, t.get(), 0);
        // Lies under the 0.001 that promote asks for while engine_flag_streaming is set, so a
        // prefetched texture then waits in its 64 slot until something raises its priority.
        t->priority = 0.0001f;
        t->last_use = render_now_ms();
        if (t->slot) continue; // keeps the image it has
        // Only a whole image is handed on; a short one leaves the average colour.
        prefetch_data_ = uint32_t(nul - rec) + 2 + image <= length ? nul + 2 : nullptr;
        t->load();
        prefetch_data_ = nullptr;
    }
    prefetch_data_ = nullptr;
    log_printf("* textures::prefetch %d:DXT1 %d:DXT5", int(bc1), int(bc3));
    return bc1 + bc3;
}

// On success the caller gets the reference from creation and must release it; depth_word is
// written only then.
plat::gpu::view* textures::make_dds_texture(const uint8_t* data, uint32_t size, const char* name,
                                            uint32_t* depth_word) {
    dds_info d;
    if (!dds_read_header(data, size, &d)) {
        debug_msg("#!! invalid texture '%s' (metadata doesn't match to real file)", name);
        log_printf("#!! invalid texture '%s' (metadata doesn't match to real file)", name);
        return nullptr;
    }
    dx11_backend& dev = render_device();
    plat::gpu::view* v =
        dev.create_texture(d.format, texture_size{d.width, d.height, 1, d.mips != 1 ? 1u : 0u}, nullptr);
    if (!v) {
        log_printf("! [render] texture '%s' refused by the device", name);
        return nullptr;
    }
    // The header check covered every level, so each upload lies inside the file.
    uint32_t at = dds_header_bytes, w = d.width, h = d.height;
    // Edges halve down to 1 and stay there: 256 x 64 goes to 128 x 32, and near the end to 4 x 1,
    // 2 x 1 and 1 x 1.
    for (uint32_t i = 0; i < d.mips; ++i) {
        dev.update_texture_level(v, i, 0, data + at);
        at += texture_level_bytes(d.format, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    *depth_word = d.depth_word;
    return v;
}

void textures::finish_whole_file(texture* t, plat::gpu::view* v, uint32_t depth_word, uint32_t file_size) {
    t->flags &= ~texture::flag_whole_file;
    if (!v) return;
    t->set_shader_view(v);
    // The size is kept as whole kilobytes in 14 bits: 700000 bytes store 683, and anything above
    // 16383 KB is stored as 16383.
    const uint32_t kb = file_size / 1024 > 0x3FFF ? 0x3FFF : file_size / 1024;
    t->flags = (t->flags & ~(texture::depth_word_mask | texture::file_kb_mask)) |
               ((depth_word & 0x1F) << texture::depth_word_shift) | (kb << texture::file_kb_shift);
}

async_queue* textures::running_queue() const {
    async_queue* q = queue_ ? queue_ : g_async;
    return q && q->running() ? q : nullptr;
}

// Takes over the request: the queue or this function deletes it. Without a running queue the
// request has completed before submit returns, so callers must set their pending state first.
void textures::submit(io_request* r) {
    if (!r) return;
    if (async_queue* q = running_queue()) {
        q->push(r);
        return;
    }
    // No I/O threads (tools, tests, a shell without them): the same steps, here and now.
    r->read();
    r->decompress();
    if (r->needs_process()) r->process();
    r->complete();
    delete r;
}

bool textures::load_whole_file(texture* t) {
    char path[300];
    if (std::snprintf(path, sizeof(path), "content\\textures\\%s.dds", t->metadata_name()) >=
        int(sizeof(path))) {
        // load_texture has already set flag_whole_file; with no request to clear it later, that is
        // done here. The pending count was not raised, so it is left alone.
        finish_whole_file(t, nullptr, 0, 0);
        return false;
    }
    // Counted before submit, which may run the completion, and so the subtraction, at once.
    pending_files_.fetch_add(1, std::memory_order_relaxed);
    submit(new texture_file_request(this, path, t));
    return true;
}

void textures::file_request_done() {
    pending_files_.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t textures::load_static_textures() {
    statics_.free();
    static_load = true;
    if (ref_ptr<archive_stream> ar = typed_data_open("render_static_textures")) {
        ar->mute_failures();
        if (ref_ptr<archive_array> a = ar->open_array(0, "render_static_textures", "rec_%04d"))
            while (archive_stream* e = a->next()) {
                str_shared name;
                e->read_stringz(0, "name", name);
                if (name.empty()) continue;
                ref_ptr<texture> t = find(name.c_str());
                if (!t) continue;
                t->load();
                statics_.push_back(t);
            }
    }
    static_load = false;
    // The whole files are read by the I/O threads: their completions are dispatched here until the
    // last has come back (a missing one completes without data, so the wait ends).
    if (async_queue* q = running_queue()) {
        const uint32_t start = render_now_ms();
        bool told = false;
        // Completions run on this thread inside dispatch_completed and bring the count down
        // through file_request_done. After five seconds the textures still without a view are
        // logged once, and the wait goes on.
        while (pending_files_.load(std::memory_order_relaxed) > 0) {
            plat::thread_yield(1);
            q->dispatch_completed(100);
            if (!told && render_now_ms() - start > 5000) {
                told = true;
                for (const ref_ptr<texture>& t : statics_)
                    if (!t->shader_view) log_printf("not-found: %s", t->name().c_str());
            }
        }
    }
    uint32_t kb = 0;
    for (const ref_ptr<texture>& t : statics_) {
        if (!t->shader_view) log_printf("not-found: %s", t->name().c_str());
        kb += (t->flags & texture::file_kb_mask) >> texture::file_kb_shift;
    }
    if (kb < 6144)
        log_printf("** static textures (%d) = %dKb", int(statics_.size()), int(kb));
    else
        log_printf("! static textures use more than 6 MB !!! (%d Kb)", int(kb));
    return statics_.size();
}

void textures::update() {
    environment_step();
    if (g_engine_flags & engine_flag_loading) return;
    const uint32_t now = render_now_ms();
    const bool r1 = texture_pool::promote(pools_[0][3], pools_[0][2], 0.0f, now, *this);
    const bool r2 = texture_pool::promote(pools_[1][3], pools_[1][2], 0.0f, now, *this);
    // Smaller classes go first. While a promotion into a 512 pool is in flight, the larger classes
    // need a score above 15, so a texture scoring 10 waits and one scoring 20 may climb. The last
    // step counts promotions into 1024 as well.
    float m = r1 || r2 ? 15.0f : 0.0f;
    const bool r3 = texture_pool::promote(pools_[0][2], pools_[0][1], m, now, *this);
    const bool r4 = texture_pool::promote(pools_[1][2], pools_[1][1], m, now, *this);
    m = r1 || r2 || r3 || r4 ? 15.0f : 0.0f;
    texture_pool::promote(pools_[0][1], pools_[0][0], m, now, *this);
    texture_pool::promote(pools_[1][1], pools_[1][0], m, now, *this);
}

namespace {

void want_resident(texture* t, float priority, uint32_t now) {
    if (!t) return;
    // The first touch places a streamable texture in its 64 class.
    if (!t->slot) t->touch(priority);
    // Written after touch, because the load it may start replaces the priority with a decayed one.
    t->priority = priority;
    t->last_use = now;
}

} // namespace

// The part numbers make no difference: a request for any part raises the whole texture. The
// resource must be a texture, as the cast is not checked.
void textures::stream_parts(render_resource* resource, const uint16_t* parts, uint32_t count) {
    (void)parts;
    if (!resource || !count) return;
    want_resident(static_cast<texture*>(resource), part_priority, render_now_ms());
}

// The asked list must be sorted by address, the order the binary search compares by; unsorted, it
// would let asked textures through to whole_priority. Textures are collected with references under
// the lock and raised after it is released.
void textures::stream_rest_whole(const render_resource* const* asked, uint32_t count) {
    u_vector<ref_ptr<texture>> streamed;
    {
        lock_guard<spin_lock> g(lock_);
        for (texture* t : list_) {
            const texture_metadata* m = t->metadata().get();
            if (!m || !m->streamable() || !t->slot) continue;
            if (std::binary_search(asked, asked + count, static_cast<const render_resource*>(t),
                                   [](const render_resource* a, const render_resource* b) {
                                       return uintptr_t(a) < uintptr_t(b);
                                   }))
                continue;
            streamed.push_back(ref_ptr<texture>(t));
        }
    }
    const uint32_t now = render_now_ms();
    for (const ref_ptr<texture>& t : streamed)
        want_resident(t.get(), whole_priority, now);
}

// Runs one round of update, then waits for the reads it started, up to a fixed number of turns.
// True means a texture moved up, so a caller can repeat until false; swaps are counted rather than
// reads because a file that keeps failing would otherwise keep such a loop going.
bool textures::stream_step() {
    auto swapped = [this] {
        uint32_t n = 0;
        for (auto& chain : pools_)
            for (texture_pool& p : chain)
                n += p.swaps;
        return n;
    };
    auto in_flight = [this] {
        for (auto& chain : pools_)
            for (texture_pool& p : chain)
                if (p.pending_target) return true;
        return false;
    };
    const uint32_t before = swapped();
    update();
    // The reads come back through the I/O queue's completions, run here on the loading thread.
    if (async_queue* q = running_queue())
        for (uint32_t turn = 0; in_flight() && turn < 100000; ++turn)
            if (q->dispatch_completed(16) == 0 && in_flight()) plat::thread_yield(1);
    return swapped() != before;
}

void textures::queue_stream(const char* path, texture_pool* upper) {
    submit(new texture_stream_request(this, path, upper));
}
