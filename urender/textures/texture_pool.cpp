/*
 * Fills and runs the slot pools that streamed textures climb through. init_chain sizes the four
 * pools of a chain, create_textures gives the slots their device textures, and promote then picks
 * a texture in one pool and a victim slot in the next larger one, marks both pending and queues
 * the file read. The read comes back through complete, which swaps the two occupants, moves or
 * uploads pixels and clears the marks. Views belong to slots and not to textures, so a texture
 * that changes slot takes on the new slot's view in place.
 */
#include "urender/textures/texture_pool.h"

#include <cfloat>
#include <cstdio>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_options.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/view_hold.h"

namespace {

struct class_row {
    int32_t size;
    int32_t kind;
    uint16_t slots[2]; // chain 0, chain 1
};
constexpr class_row class_rows[texture_pool::classes] = {
    {2048, 2, {16, 16}},
    {1024, 2, {57, 57}},
    {512, 1, {210, 210}},
    {64, 0, {576, 408}},
};

// Bytes of one block-compressed level of edge s: BC3 16 per 4 x 4 block, BC1 half that.
uint32_t level_bytes(uint32_t s, uint8_t chain) {
    // Blocks are 4 x 4, so edges 2 and 1 still cost a whole block. For BC1 an edge of 512 gives
    // 131072 bytes and an edge of 1 gives 8; BC3 gives twice that.
    const uint32_t e = s < 4 ? 4 : s;
    return chain ? e * e : e * e / 2;
}

} // namespace

texture_pool::~texture_pool() {
    for (texture_slot& s : slots)
        release_slot(&s);
    release_textures();
}

bool texture_pool::init_chain(texture_pool (&pools)[classes], uint8_t chain) {
    for (uint32_t i = 0; i < classes; ++i) {
        texture_pool& p = pools[i];
        p.size = class_rows[i].size;
        p.kind = class_rows[i].kind;
        p.chain = chain;
        if (!p.slots.resize(class_rows[i].slots[chain & 1])) return false;
        for (texture_slot& s : p.slots)
            s.size = int16_t(p.size);
    }
    return true;
}

bool texture_pool::create_textures() {
    bool ok = true;
    for (texture_slot& s : slots) {
        plat::gpu::view* v = render_device().create_texture(
            chain, texture_size{uint32_t(size), uint32_t(size), 1, kind ? 1u : 0u}, nullptr);
        hold_view(s.view, v);
        // The slot has its own reference by now; this gives back the one from creation. A slot
        // that failed keeps a null view and the loop goes on, so complete tests views before it
        // uses them.
        if (v) v->release();
        ok = ok && v;
        s.size = int16_t(size);
    }
    return ok;
}

void texture_pool::release_textures() {
    for (texture_slot& s : slots)
        hold_view(s.view, nullptr);
}

float texture_pool::score(const texture* t, uint32_t now) {
    if (!t) return 0.0f;
    // Each second without use adds 1 to the divisor: priority 100 last used 3000 ms ago scores 100
    // / 4 = 25.
    float s = t->priority / (float(now - t->last_use) * 0.001f + 1.0f);
    const texture_metadata* m = t->metadata().get();
    if (m && m->type() == texture_metadata::type_detail_mul && t->priority < 1.0f) s *= 0.25f;
    return s;
}

texture_slot* texture_pool::find_victim(uint32_t now) {
    texture_slot* best = nullptr;
    float lowest = FLT_MAX;
    for (texture_slot& s : slots) {
        if (s.pending) continue;
        const float sc = score(s.occupant.get(), now);
        if (!best || sc < lowest) {
            best = &s;
            lowest = sc;
        }
    }
    return best;
}

// The slot's former occupant is not told: its own slot and view still point here, so the caller
// must release the slot first or place that texture elsewhere, as complete does.
void texture_pool::place(texture_slot* s, texture* t) {
    s->occupant.assign(t);
    if (!t) {
        s->occupant_size = 0;
        return;
    }
    t->slot = s;
    t->set_shader_view(s->view);
    uint32_t w = 0, h = 0;
    t->dimensions(&w, &h, nullptr);
    // The smaller edge decides how far a texture can climb: a 2048 x 512 one stores 512 and gets
    // no further than the 512 class.
    s->occupant_size = int16_t(w < h ? w : h);
}

void texture_pool::release_slot(texture_slot* s) {
    if (!s || !s->occupant) return;
    texture* t = s->occupant.get();
    // The texture is detached while the slot still counts it; dropping the occupant first could
    // free the object t points at.
    t->set_shader_view(nullptr);
    t->slot = nullptr;
    s->occupant = nullptr;
    s->occupant_size = 0;
}

bool texture_pool::streamed_crunched(const texture_metadata& m, uint32_t size) {
    const uint32_t alpha = m.avg_color >> 24;
    // A BC1 colour map with partial alpha keeps its uncrunched form: crunching would lose the
    // one-bit alpha it relies on.
    return (size == 512 || size == 1024 || size == 2048) && m.streamable() &&
           (m.type() == texture_metadata::type_diffuse || m.type() == texture_metadata::type_bump) &&
           !(m.format() == texture_metadata::format_bc1 && alpha >= 1 && alpha <= 254);
}

bool texture_pool::stream_file_name(const texture* t, uint32_t size, char* out, uint32_t capacity) {
    const texture_metadata* m = t ? t->metadata().get() : nullptr;
    if (!m) return false;
    // The metadata record's name is used, so an alias reads its target's file. At 1024 "wall"
    // gives "wall.1024", or "wall.1024c" when crunched, and texture_stream_request::read looks for
    // that last letter.
    const int n = std::snprintf(out, capacity, "content\\textures\\%s.%u%s", m->name.c_str(), size,
                                streamed_crunched(*m, size) ? "c" : "");
    return n > 0 && uint32_t(n) < capacity;
}

bool texture_pool::promote(texture_pool& lower, texture_pool& upper, float minimum, uint32_t now,
                           texture_stream_queue& queue) {
    if (upper.pending_target) return true;
    texture_slot* candidate = nullptr;
    float best = minimum;
    for (texture_slot& s : lower.slots) {
        if (s.pending || !s.occupant || s.occupant_size < upper.size) continue;
        const texture_slot* at = s.occupant->slot;
        if (at && at->size > lower.size) continue;
        const float sc = score(s.occupant.get(), now);
        if (sc > best) {
            best = sc;
            candidate = &s;
        }
    }
    if (!candidate) return false;
    lower.best_score = best;
    texture_slot* victim = upper.find_victim(now);
    if (!victim) return false;
    if ((g_engine_flags & engine_flag_streaming) && best < 0.001f) return false;
    // A victim scoring 10 yields only to more than 10.5; an empty slot scores 0 and yields to any
    // candidate that got this far.
    if (best > margin * score(victim->occupant.get(), now)) {
        char path[300];
        if (!stream_file_name(candidate->occupant.get(), uint32_t(upper.size), path, sizeof(path)))
            return false;
        // The marks go in before the read is queued, because without I/O threads queue_stream runs
        // the whole request, complete included, before it returns. Marks set afterwards would stay
        // and block this pool.
        upper.pending_source = candidate;
        upper.pending_target = victim;
        candidate->pending = victim->pending = 1;
        queue.queue_stream(path, &upper);
    }
    return upper.pending_target != nullptr;
}

void texture_pool::complete(const uint8_t* data, uint32_t length) {
    texture_slot* source = pending_source;
    texture_slot* target = pending_target;
    if (data && source && target) {
        // These references carry both textures through the swap; the first place overwrites the
        // source slot's reference to the candidate.
        ref_ptr<texture> victim = target->occupant;
        ref_ptr<texture> candidate = source->occupant;
        place(source, victim.get());
        place(target, candidate.get());
        ++swaps;
        dx11_backend& d = render_device();
        const char* name = candidate ? candidate->name().c_str() : "";
        // A 512 chain has its 64 level at index 3 (512, 256, 128, 64). That copy must come before
        // the uploads, which overwrite the victim's pixels in the target.
        if (kind == 1) {
            // The victim drops to 64 and keeps its own 64 x 64 level of the chain it had.
            if (target->view && source->view) d.copy_texture_level(target->view, 3, source->view, 0, false);
            uint32_t need = 0;
            for (uint32_t s = uint32_t(size); s >= 1; s /= 2)
                need += level_bytes(s, chain);
            if (length != need) {
                debug_msg("#!! invalid texture '%s' (metadata doesn't match to real file)", name);
                log_printf("#!! invalid texture '%s' (metadata doesn't match to real file)", name);
            }
            uint32_t at = 0, level = 0;
            for (uint32_t s = uint32_t(size); s >= 1; s /= 2, ++level) {
                const uint32_t n = level_bytes(s, chain);
                if (at + n > length) break; // never upload past the data
                if (target->view) d.update_texture_level(target->view, level, 0, data + at);
                at += n;
            }
        } else if (kind == 2) {
            // Lower levels trade places inside device memory instead of being read again.
            uint32_t level = 0;
            // Source level n and target level n + 1 have the same edge; for a 1024 target that is
            // ten pairs, from 512 down to 1.
            for (uint32_t e = uint32_t(size) / 2; e >= 1; e /= 2, ++level)
                if (target->view && source->view)
                    d.copy_texture_level(source->view, level, target->view, level + 1, true);
            if (length >= level_bytes(uint32_t(size), chain)) {
                if (target->view) d.update_texture_level(target->view, 0, 0, data);
            } else {
                debug_msg("#!! invalid texture '%s' (metadata doesn't match to real file)", name);
                log_printf("#!! invalid texture '%s' (metadata doesn't match to real file)", name);
            }
        }
    }
    // Cleared after an empty read too: promote returns early while pending_target is set, and both
    // it and find_victim pass over pending slots.
    if (source) source->pending = 0;
    if (target) target->pending = 0;
    pending_source = pending_target = nullptr;
}
