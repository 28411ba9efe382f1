/*
 * Replaces the previous level's models and geometry with those of the next. load splits the listed
 * names into models to keep and models to preload, trims the cache, fills the level's geometry
 * block, and only then preloads and reads the static models. That order matters, because the
 * static models take their vertex and index bases from the block. ranges_ decides whether the
 * geometry is streamed or read whole, and streaming falls back to the whole read when the ranges
 * are refused. block_ holds the result until unload or the next geometry load.
 */
#include "urender/level/level_models.h"

#include <cstdio>
#include <cstring>

#include "animation/resources/anim_resource_manager.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "core/vfs/vfs.h"
#include "urender/models/geometry_group.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"

namespace {

constexpr uint32_t geom_vertices = 9;
constexpr uint32_t geom_indices = 10;
constexpr uint32_t level_chunk_models = 3;
constexpr uint32_t geom_vertex_bytes = shared_geometry::vertex_bytes;
// Three indices of two bytes each, which is why index offsets are scaled by 2 further down.
constexpr uint32_t geom_triangle_bytes = 6;

// Copies the bytes of the two ranges out of the pieces as they pass; everything else is skipped.
struct range_feed {
    // Both pointers are where the first byte of a range goes, inside the locked buffers.
    uint8_t* vertices;
    uint8_t* indices;
    // Offsets and lengths in bytes of the file. Inside this struct geom_vertex_bytes is the length
    // of the whole vertex range and hides the constant of the same name, which is the size of one
    // vertex.
    uint32_t vertex_at, geom_vertex_bytes, index_at, index_bytes;
    // File bytes passed before the current piece, so pieces must arrive in file order and without
    // gaps.
    uint64_t seen = 0;

    // Copies the overlap of a piece and a range. For a piece at 4096 of 4096 bytes and a range at
    // 5000 of 10000 bytes, lo is 5000 and hi 8192: 3192 bytes go from piece + 904 to dst. The next
    // piece continues at dst + 3192.
    static void copy(const uint8_t* piece, uint64_t start, uint32_t length, uint8_t* dst, uint64_t from,
                     uint64_t bytes) {
        const uint64_t lo = start > from ? start : from;
        const uint64_t hi = start + length < from + bytes ? start + length : from + bytes;
        if (lo < hi) std::memcpy(dst + (lo - from), piece + (lo - start), size_t(hi - lo));
    }
    // Reached through a delegate built from an untyped pointer, so the compiler does not check
    // this signature against the caller's. Returns false once the later of the two ranges has
    // passed, whichever order they have in the file.
    static bool take(void* self, uint8_t** piece, uint32_t length) {
        auto* f = static_cast<range_feed*>(self);
        copy(*piece, f->seen, length, f->vertices, f->vertex_at, f->geom_vertex_bytes);
        copy(*piece, f->seen, length, f->indices, f->index_at, f->index_bytes);
        f->seen += length;
        const uint64_t end_v = uint64_t(f->vertex_at) + f->geom_vertex_bytes;
        const uint64_t end_i = uint64_t(f->index_at) + f->index_bytes;
        return f->seen < (end_v > end_i ? end_v : end_i);
    }
};

} // namespace

level_models::level_models(mesh_server& server) : server_(server) {}

level_models::~level_models() = default;

// out is reset even when the line is refused. A short line such as "*100,200" gives 100, 200, -1,
// -1; that is not none(), so load tries to stream it, and ranges_fit then refuses the negative
// values.
bool level_models::parse_ranges(const char* line, level_geometry_ranges& out) {
    out = level_geometry_ranges();
    if (!line || line[0] != '*') return false;
    int32_t v[4] = {-1, -1, -1, -1};
    std::sscanf(line, "*%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
    out.vertex_offset = v[0], out.vertex_size = v[1], out.index_offset = v[2], out.index_size = v[3];
    return true;
}

// The folder is joined as it stands, so it must end in a separator.
bool level_models::geometry_path(char* out, uint32_t capacity) const {
    const str_shared& folder = server_.level_folder();
    const int n = std::snprintf(out, capacity, "%slevel.geom_pc", folder.empty() ? "" : folder.c_str());
    // snprintf returns the length it wanted without the terminator, so a result equal to the
    // capacity already means a cut path.
    if (n < 0 || uint32_t(n) >= capacity) {
        log_printf("! [render] level folder too long for its geometry file");
        return false;
    }
    return true;
}

// Walks records of a 4-byte id, a 4-byte size and the payload. The first non-empty record of each
// id counts, and later ones are passed over. The returned pointers lead into bytes, which must
// outlive them.
level_geometry_records level_models::parse_geometry(const uint8_t* bytes, uint32_t size) {
    level_geometry_records out;
    uint32_t at = 0;
    while (bytes && at + 8 <= size) {
        uint32_t id = 0, payload = 0;
        std::memcpy(&id, bytes + at, 4);
        std::memcpy(&payload, bytes + at + 4, 4);
        at += 8;
        // Compared with what is left rather than by adding to at, so a huge size cannot wrap
        // around. The loop condition keeps size - at from going below zero.
        if (payload > size - at) {
            out.damaged = true;
            break;
        }
        if (id == geom_vertices && payload && !out.vertices) {
            out.vertices = bytes + at;
            // The division drops an incomplete last vertex from the count, while the range keeps
            // the full payload size.
            out.vertex_count = payload / geom_vertex_bytes;
            out.ranges.vertex_offset = int32_t(at), out.ranges.vertex_size = int32_t(payload);
        } else if (id == geom_indices && payload && !out.indices) {
            out.indices = bytes + at;
            out.triangle_count = payload / geom_triangle_bytes;
            out.ranges.index_offset = int32_t(at), out.ranges.index_size = int32_t(payload);
        }
        at += payload;
    }
    return out;
}

// The sign tests come first, as the casts after them rely on values of zero or more. The sums are
// made in 64 bits so that two large offsets cannot overflow.
bool level_models::ranges_fit(const level_geometry_ranges& r, uint64_t file_size, uint32_t room_vertices,
                              uint32_t room_triangles) {
    return r.vertex_offset >= 0 && r.vertex_size >= 0 && r.index_offset >= 0 && r.index_size >= 0 &&
           uint64_t(r.vertex_offset) + uint64_t(r.vertex_size) <= file_size &&
           uint64_t(r.index_offset) + uint64_t(r.index_size) <= file_size &&
           uint32_t(r.vertex_size) / geom_vertex_bytes <= room_vertices &&
           uint32_t(r.index_size) / geom_triangle_bytes <= room_triangles;
}

void level_models::load(memory_reader* level, memory_reader* list, level_model_preloader* preloader,
                        anim_resource_manager* anim) {
    shared_geometry* g = server_.geometry();
    server_.destroy_pending();
    if (g) g->compact();
    ranges_ = level_geometry_ranges();
    // Without a previous level name every listed model is preloaded and keep stays empty.
    const bool no_inherit = server_.level_name().empty();

    u_vector<str_shared> keep, preload;
    keep.reserve(128);
    preload.reserve(128);
    if (list) {
        list->pos = 0;
        bool first = true;
        char line[max_line + 1];
        while (list->remaining() > 0) {
            list->read_line(line, sizeof line);
            // Only the very first line can hold ranges. A later line starting with '*' is taken as
            // a model name, and an empty first line also uses up the chance.
            if (first && line[0] == '*') {
                parse_ranges(line, ranges_);
                first = false;
                continue;
            }
            first = false;
            if (!line[0]) continue;
            const str_shared key = server_.cache_key(line);
            // keep collects cache keys, while preload collects the names as listed.
            if (no_inherit || key.empty() || !server_.find_cached(key)) {
                preload.push_back(str_shared(line));
                continue;
            }
            bool listed = false;
            // A model listed twice is kept once, so that inherited_ counts models and not lines.
            // The preload list is not filtered this way.
            for (const str_shared& k : keep)
                listed = listed || k == key;
            if (!listed) keep.push_back(key);
        }
    }
    inherited_ = keep.size();
    preloaded_ = preload.size();
    // Taken before keep_models changes the cache: with 40 cached and 25 inherited, the log reports
    // 15 discarded.
    const uint32_t cached = server_.cached_model_count();
    log_printf("* %d models inherited from previous level", int(inherited_));
    log_printf("* %d models will be preloaded", int(preloaded_));
    log_printf("* %d models will be discarded", int(cached - inherited_));
    // Has to run before the preloading below: keep names only models that were cached already, so
    // freshly preloaded ones would not be on it.
    discarded_ = server_.keep_models(keep);
    server_.destroy_pending();
    if (no_inherit && anim) anim->purge(false);

    if (ranges_.none())
        load_geometry();
    else
        stream_geometry();

    if (preloader)
        for (const str_shared& name : preload)
            preloader->preload(name.c_str());

    server_.level_models().clear();
    if (level) read_static_models(*level);
}

void level_models::read_static_models(memory_reader& level) {
    ref_ptr<memory_reader> models = level.open_chunk(level_chunk_models);
    if (!models) return;
    uint8_t header[64] = {};
    // No count is stored; the sub-chunks are numbered from 0 and the first missing number ends the
    // list.
    for (uint32_t i = 0;; ++i) {
        ref_ptr<memory_reader> sub = models->open_chunk(i);
        if (!sub) break;
        // A sub-chunk without a usable header keeps the previous one's bytes.
        if (ref_ptr<memory_reader> h = sub->open_chunk(mchunk_header))
            if (h->size >= 1 && h->size <= 64) std::memcpy(header, h->data, size_t(h->size));
        sub->pos = 0;
        ref_ptr<visual> v = create_visual(header[1]);
        model_load_request rq;
        rq.size_factor = 1.0f;
        rq.server = &server_;
        // The bases place a model's geometry within the level block. Without a block they keep the
        // request's defaults.
        if (geometry_group* b = block_.get()) {
            rq.level_vertex_base = b->vertex_offset;
            rq.level_index_base = b->index_offset;
        }
        if (!v || !v->load("", *sub, rq)) {
            log_printf("! [render] level static model %u refused", i);
            v = ref_ptr<visual>();
        }
        // Kept even when refused, so the indices sectors and references use still line up.
        server_.level_models().push_back(v);
    }
}

bool level_models::load_geometry() {
    shared_geometry* g = server_.geometry();
    char path[260];
    if (!g || !geometry_path(path, sizeof path)) return false;
    // The shared geometry lets go of the block before this reference does, so it is not left
    // pointing at a block that may be gone.
    if (g->level_block() == block_.get()) g->set_level_block(nullptr);
    block_.reset();
    ref_ptr<geometry_group> b = g->alloc_group(str_shared("$level$"));
    if (!b) return false;
    // A fresh block's counts state the room it has. They are saved and then zeroed, so the block
    // claims no geometry until the data is known to fit.
    const uint32_t room_vertices = b->vertex_count, room_triangles = b->triangle_count;
    b->vertex_count = 0;
    b->triangle_count = 0;
    b->vertex_format = 3;
    ref_ptr<memory_reader> file =
        server_.files() ? server_.files()->read_file(path) : ref_ptr<memory_reader>();
    // Its pointers lead into the file's bytes, so file must stay alive until both writes below are
    // done.
    level_geometry_records rec;
    if (!file) {
        log_printf("! [render] level geometry '%s' missing", path);
    } else {
        rec = parse_geometry(file->data, uint32_t(file->size));
        if (rec.damaged) log_printf("! [render] '%s': a record runs past the file", path);
        ranges_ = rec.ranges;
    }
    const uint8_t* vertices = rec.vertices;
    const uint8_t* indices = rec.indices;
    uint32_t vertex_count = rec.vertex_count, triangle_count = rec.triangle_count;
    // All or nothing: if either count is too large, both become zero. The empty block is still
    // appended and set as the level's, just as for a missing file.
    if (vertex_count > room_vertices || triangle_count > room_triangles) {
        log_printf("! [render] '%s': %u vertices and %u triangles do not fit the shared buffers", path,
                   vertex_count, triangle_count);
        vertex_count = triangle_count = 0;
    }
    b->vertex_count = vertex_count;
    if (vertex_count) g->write_vertices(*b, vertices);
    b->triangle_count = triangle_count;
    if (triangle_count) g->write_indices(*b, indices);
    if (!g->append(b.get())) return false;
    g->set_level_block(b.get());
    block_ = b;
    return true;
}

bool level_models::stream_geometry() {
    shared_geometry* g = server_.geometry();
    char path[260];
    if (!g || !geometry_path(path, sizeof path)) return false;
    vfs* fs = server_.files();
    const uint64_t file_size = fs ? fs->file_size(path) : 0;
    const level_geometry_ranges r = ranges_;
    if (g->level_block() == block_.get()) g->set_level_block(nullptr);
    block_.reset();
    ref_ptr<geometry_group> b = g->alloc_group(str_shared("$level$"));
    if (!b || !ranges_fit(r, file_size, b->vertex_count, b->triangle_count)) {
        log_printf(
            "! [render] level.pf: geometry ranges %d,%d,%d,%d refused ('%s' holds %llu bytes); read whole",
            r.vertex_offset, r.vertex_size, r.index_offset, r.index_size, path,
            static_cast<unsigned long long>(file_size));
        // Emptied and dropped first, since load_geometry allocates a block of its own.
        if (b) b->vertex_count = b->triangle_count = 0;
        b.reset();
        return load_geometry();
    }
    b->vertex_format = 3;
    b->vertex_count = uint32_t(r.vertex_size) / geom_vertex_bytes;
    b->triangle_count = uint32_t(r.index_size) / geom_triangle_bytes;
    geometry_storage* st = g->storage();
    uint8_t* vb = st ? st->lock_vertices() : nullptr;
    // The indices are locked only after the vertices, so on failure only the vertex lock can need
    // undoing, with an empty range.
    uint8_t* ib = vb ? st->lock_indices() : nullptr;
    if (!vb || !ib) {
        if (vb) st->unlock_vertices(0, 0);
        log_printf("! [render] level geometry: the shared buffers cannot be locked");
        b->vertex_count = b->triangle_count = 0;
        return false;
    }
    // Block offsets count vertices and indices, hence the scaling to bytes. The lengths cover
    // whole elements only: an index range of 605 bytes is 100 triangles, and 600 bytes are copied.
    range_feed feed{vb + size_t(b->vertex_offset) * geom_vertex_bytes,
                    ib + size_t(b->index_offset) * 2,
                    uint32_t(r.vertex_offset),
                    b->vertex_count * geom_vertex_bytes,
                    uint32_t(r.index_offset),
                    b->triangle_count * geom_triangle_bytes};
    // The read has to be over when this call returns, because feed lives on the stack and the
    // buffers are unlocked next.
    fs->read_with_callback(path, delegate(&feed, reinterpret_cast<void*>(&range_feed::take)));
    st->unlock_indices(b->index_offset * 2, b->triangle_count * geom_triangle_bytes);
    st->unlock_vertices(b->vertex_offset * geom_vertex_bytes, b->vertex_count * geom_vertex_bytes);
    if (!g->append(b.get())) return false;
    g->set_level_block(b.get());
    block_ = b;
    return true;
}

// The static models go first, as they were loaded with offsets into the block. The buffers are
// compacted last, once the block and the pending models are gone.
void level_models::unload() {
    server_.level_models().clear();
    shared_geometry* g = server_.geometry();
    if (g && g->level_block() == block_.get()) g->set_level_block(nullptr);
    block_.reset();
    server_.destroy_pending();
    if (g) g->compact();
}
