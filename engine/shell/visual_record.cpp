#include "engine/shell/visual_record.h"

#include <cstring>
#include <new>

namespace {
void release_visual(render_resource*& v) {
    render_resource* old = v;
    v = nullptr;
    if (old) old->release();
}
// Row c of the stored form is column c of the matrix: the translation lands in each row's fourth
// value.
void transpose_into(matrix_43T& out, const matrix& m) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            out.m[c][r] = m.m[r][c];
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

visual_record::visual_record(const visual_record& o) : attachment(o.attachment), entity(o.entity) {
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
    matrix_43T kept[3];
    for (int i = 0; i < 3; ++i)
        kept[i] = t->slots[i].current;
    const bool fresh = t->fresh();
    const uint32_t n = list.count < 3 ? list.count : 3;
    for (uint32_t i = 0; i < n; ++i) {
        transpose_into(t->slots[i].current, *reinterpret_cast<const matrix*>(uintptr_t(list.keys[i])));
        render_resource* v = list.resources[i];
        if (t->visuals[i] != v) {
            // A visual already dying is held as null: the front end may free it at any time.
            render_resource* held = v && v->add_ref() ? v : nullptr;
            release_visual(t->visuals[i]);
            t->visuals[i] = held;
        }
    }
    for (uint32_t i = n; i < 3; ++i)
        release_visual(t->visuals[i]);
    t->attachment = attachment;
    t->count = n;
    for (int i = 0; i < 3; ++i)
        t->slots[i].previous = fresh ? t->slots[i].current : kept[i];
    if (model_box) {
        const vec4f a = model_box[0], b = model_box[1];
        st.bounds_min = {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z,
                         a.w < b.w ? a.w : b.w};
        st.bounds_max = {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z,
                         a.w > b.w ? a.w : b.w};
    } else {
        st.bounds_min = {-0.5f, -0.5f, -0.5f, -0.5f};
        st.bounds_max = {0.5f, 0.5f, 0.5f, 0.5f};
    }
    for (uint32_t i = 0; i < n; ++i)
        if (t->visuals[i])
            if (render_resource* part = t->visuals[i]->attached_part()) part->update_part();
}
