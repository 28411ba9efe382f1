#include "engine/shell/visual_record.h"

#include <cstring>
#include <new>

#include <emmintrin.h>

namespace {
// An empty slot is left unwritten, so that a steady record leaves the line of the visuals clean.
void release_visual(render_resource*& v) {
    render_resource* old = v;
    if (!old) return;
    v = nullptr;
    old->release();
}
// Row c of the new current transform is column c of the matrix (the translation lands in each
// row's fourth value); the previous transform takes the old current one, or the new one when the
// record has none yet.
void transpose_into(visual_transforms::slot& s, const matrix& m, bool fresh) {
    __m128 r0 = _mm_loadu_ps(m.m[0]), r1 = _mm_loadu_ps(m.m[1]);
    __m128 r2 = _mm_loadu_ps(m.m[2]), r3 = _mm_loadu_ps(m.m[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    if (!fresh) {
        _mm_store_ps(s.previous.m[0], _mm_load_ps(s.current.m[0]));
        _mm_store_ps(s.previous.m[1], _mm_load_ps(s.current.m[1]));
        _mm_store_ps(s.previous.m[2], _mm_load_ps(s.current.m[2]));
    }
    _mm_store_ps(s.current.m[0], r0);
    _mm_store_ps(s.current.m[1], r1);
    _mm_store_ps(s.current.m[2], r2);
    if (fresh) {
        _mm_store_ps(s.previous.m[0], r0);
        _mm_store_ps(s.previous.m[1], r1);
        _mm_store_ps(s.previous.m[2], r2);
    }
}
} // namespace

visual_transforms* visual_transforms::create() {
    void* mem =
        ::operator new(sizeof(visual_transforms), std::align_val_t(alignof(visual_transforms)), std::nothrow);
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(visual_transforms));
    visual_transforms* t = static_cast<visual_transforms*>(mem);
    new (&t->attachment) weak_ref();
    for (render_resource*& v : t->visuals)
        v = nullptr;
    t->count = 0;
    std::memcpy(&t->slots[0].previous.m[0][0], &fresh_marker, sizeof(float));
    return t;
}

void visual_transforms::destroy(visual_transforms* t) {
    if (!t) return;
    for (render_resource*& v : t->visuals)
        release_visual(v);
    t->attachment.~weak_ref();
    ::operator delete(t, std::align_val_t(alignof(visual_transforms)));
}

bool visual_transforms::fresh() const {
    uint32_t bits;
    std::memcpy(&bits, &slots[0].previous.m[0][0], sizeof bits);
    return bits == fresh_marker;
}

visual_record::visual_record(const visual_record& o)
    : attachment(o.attachment), entity(o.entity), state(o.state) {
    for (uint32_t i = 0; i < o.list.count; ++i)
        list.push(o.list.keys[i], o.list.resources[i]);
}

void visual_record::apply(entity_visual_state& st, const vec4f* model_box) const {
    if (list.count == 0 && !attachment.is_alive()) {
        visual_transforms* t = st.transforms;
        st.transforms = nullptr;
        visual_transforms::destroy(t);
        return;
    }
    if (!st.transforms) st.transforms = visual_transforms::create();
    visual_transforms* t = st.transforms;
    if (!t) return; // no room: the entity keeps what it had
    const bool fresh = t->fresh();
    const uint32_t n = list.count < 3 ? list.count : 3;
    const uint32_t held = t->count;
    for (uint32_t i = 0; i < n; ++i) {
        visual_transforms::slot& s = t->slots[i];
        transpose_into(s, *reinterpret_cast<const matrix*>(uintptr_t(list.keys[i])), fresh);
        render_resource* v = list.resources[i];
        if (t->visuals[i] != v) {
            // A visual already dying is held as null: the front end may free it at any time.
            render_resource* taken = v && v->add_ref() ? v : nullptr;
            release_visual(t->visuals[i]);
            t->visuals[i] = taken;
        }
    }
    // A slot the record leaves keeps its transform, which becomes its previous one too. Slots past
    // both the old and the new count already hold previous == current (every apply leaves them so
    // and a new record's are zeros), so only a fresh slot 0 and slots just given up are copied:
    // the untouched slots' cache lines stay unread.
    for (uint32_t i = n; i < 3; ++i) {
        if (i < held || (i == 0 && fresh)) t->slots[i].previous = t->slots[i].current;
        release_visual(t->visuals[i]);
    }
    if (t->attachment.cell() != attachment.cell()) t->attachment = attachment;
    if (held != n) t->count = n;
    __m128 lo, hi;
    if (model_box) {
        const __m128 a = _mm_loadu_ps(&model_box[0].x), b = _mm_loadu_ps(&model_box[1].x);
        // Lane-wise a < b ? a : b (and a > b ? a : b), as the box's corners need not be ordered.
        lo = _mm_min_ps(a, b);
        hi = _mm_max_ps(a, b);
    } else {
        lo = _mm_set1_ps(-0.5f);
        hi = _mm_set1_ps(0.5f);
    }
    // A model's box seldom changes: the bounds are stored only when a bit differs, so that the
    // entity's line stays clean for the thread that applies it next frame.
    const __m128i same =
        _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(lo),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st.bounds_min))),
                      _mm_cmpeq_epi32(_mm_castps_si128(hi),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st.bounds_max))));
    if (_mm_movemask_epi8(same) != 0xFFFF) {
        _mm_storeu_ps(&st.bounds_min.x, lo);
        _mm_storeu_ps(&st.bounds_max.x, hi);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (t->visuals[i])
            if (render_resource* part = t->visuals[i]->attached_part()) part->update_part();
}
