// The entity's persistent data: its configuration (the entity-list record), its dynamic state (what
// a saved game keeps) and the script references both of them carry.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/entity/motion_control.h"
#include "game/entity/uobject.h"
#include "game/entity/vs_ref_list.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// Carries an entity through an archive_stream in two passes: load_config and save_config for its
// set-up, load_state and save_state for what changes in play. The two sides of a pair must handle
// fields in the same order, because written sections have no size and a reader that loses its
// place cannot find what follows. load_config settles flags and transform, then the model, then
// the entity's own script, and only then calls spawn. load_state belongs after it, since it fills
// script containers and a skeleton that already exist. Containers are made by
// ensure_script_container and given up through release_script_container.
constexpr uint64_t render_dao_high_shift = 28;
constexpr uint64_t render_dao_low_shift = 8;
// Two 16-bit fields, at bits 8 to 23 and 28 to 43, which leaves bits 24 and 25 between them free
// for the two flags below.
constexpr uint64_t render_dao_bits =
    (0xFFFFull << render_dao_high_shift) | (0xFFFFull << render_dao_low_shift);
constexpr uint64_t render_oflag7 = 1ull << 24;
constexpr uint64_t render_moved = 1ull << 25;
constexpr uint64_t render_oflags01 = 3ull << 47;
// Three 21-bit fields take bits 0 to 62 of aux_render_value, so bit 63 stays free for
// aux_base_bit.
constexpr uint64_t aux_field_mask = (1ull << 21) - 1;
constexpr uint64_t aux_base_bit = 1ull << 63;
// One less than the largest 21-bit number. Being even, it gives 0.0 an exact middle code, 1048575,
// which decodes to exactly 0.0 again.
constexpr float aux_field_max = 2097150.0f;

// A null string becomes "", so the result can go straight to a %s.
const char* text_of(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}
bool is_empty(const str_shared& s) {
    return s.is_null() || s.empty();
}

// Flag bytes are stored under "bool8" whatever they hold: every bit is read and written.
bool read_flag_byte(archive_stream& ar, const char* key, uint8_t& out) {
    const char* const names[8] = {key, key, key, key, key, key, key, key};
    bool bits[8] = {};
    bool* const outs[8] = {&bits[0], &bits[1], &bits[2], &bits[3], &bits[4], &bits[5], &bits[6], &bits[7]};
    const bool ok = ar.read_bool8(0, names, outs);
    // The caller's old value is dropped even when the read fails. Bit i comes from bits[i], so
    // bits 0 and 5 alone give 0x21.
    out = 0;
    for (int i = 0; i < 8; ++i)
        if (bits[i]) out = uint8_t(out | (1u << i));
    return ok;
}
void write_flag_byte(archive_stream& ar, const char* key, uint8_t v) {
    const char* const names[8] = {key, key, key, key, key, key, key, key};
    const bool bits[8] = {(v & 1) != 0,    (v & 2) != 0,    (v & 4) != 0,    (v & 8) != 0,
                          (v & 0x10) != 0, (v & 0x20) != 0, (v & 0x40) != 0, (v & 0x80) != 0};
    ar.write_bool8(0, names, bits);
}

uint64_t aux_encode(float v) {
    // A value that is not a number would make the conversion undefined: it stands for the middle.
    if (std::isnan(v)) v = 0.0f;
    // Clamping also catches infinities and keeps the code within its field: 1024 gives 2097150,
    // which still fits in 21 bits, and -1024 gives 0.
    v = v < -1024.0f ? -1024.0f : (v > 1024.0f ? 1024.0f : v);
    return uint64_t((v + 1024.0f) / 2048.0f * aux_field_max + 0.5f) & aux_field_mask;
}
// The mask lets a caller pass the whole packed value merely shifted down. For the third field it
// also removes aux_base_bit, which a shift by 42 leaves just above the field.
float aux_decode(uint64_t field) {
    return float(field & aux_field_mask) * 2048.0f / aux_field_max - 1024.0f;
}

// A spatial flag changed on its own under the flags lock.
void put_spatial_flag(uobject& o, uint16_t bit, bool on) {
    if (on)
        o.set_spatial_flags(bit, 0);
    else
        o.set_spatial_flags(0, bit);
}

// The result is null when there is no render front end, so callers must cope with an entity that
// has a visual name but no model.
ref_ptr<render_model> model_for(const str_shared& visual, bool scaled) {
    return g_render ? g_render->model_with_modificators(visual.c_str(), scaled ? 3u : 1u)
                    : ref_ptr<render_model>();
}

// Visits pins in block order and accepts a null container. Unnamed pins are passed over because
// the name serves as the archive key, and load_vs_ref and save_vs_ref must agree on which pins
// have a stored value.
template <class F> void for_named_trigger_pins(vs_container* c, F&& f) {
    for (uint32_t i = 0; c && i < c->block_count(); ++i) {
        vs_block* b = c->block_at(i);
        vs_trigger_pin* pin = b ? b->trigger_pin() : nullptr;
        if (pin && !is_empty(pin->name)) f(*pin);
    }
}

} // namespace

// ---- script containers ------------------------------------------------------------------------------

bool ensure_script_container(vs_container*& container, uobject* owner) {
    // An existing container is kept as it is, so calling this twice is harmless. False means that
    // memory ran out.
    if (!container) container = new (std::nothrow) vs_container(owner);
    return container != nullptr;
}

// The container is cleared at once in both cases. The caller's pointer becomes null only when the
// deletion is immediate; after a queued one it still holds the old address and must not be used.
void release_script_container(vs_container*& container, bool finish) {
    if (!container) return;
    container->clear();
    // A finishing release may come from inside a running script: the deletion waits for the next
    // update. Without a game there is no next update, and nothing can be running.
    if (finish && container->queue_delete()) return;
    delete container;
    container = nullptr;
}

// Entries are added behind those already in the list. On failure the ones read so far remain, the
// last perhaps half filled, and releasing them is left to the caller.
bool vs_ref_list::load(archive_stream& ar, vs_ref_list& list, uobject* owner, const char* key) {
    ref_ptr<archive_array> array = ar.open_array(0, key, "rec_%04d");
    // An absent array is not an error by itself; it counts as one only if the stream has failed.
    if (!array) return !ar.failed();
    // The count was checked against the bytes left; the list cannot hold more than 65535 anyway.
    const uint64_t wanted = uint64_t(list.size()) + array->count();
    // The sum is taken in 64 bits so that it cannot wrap. With 65530 entries present and 10 more
    // stored, 65540 is over the limit: nothing is reserved and emplace_back is left to report the
    // failure.
    if (wanted <= 0xFFFF) list.reserve(wanted);
    while (archive_stream* rec = array->next()) {
        if (!list.emplace_back()) {
            log_printf("!G %s: out of memory for its script references", owner ? text_of(owner->name) : "");
            return false;
        }
        vs_ref_entry& e = list[list.size() - 1];
        bool debug = false, active = false;
        rec->read_stringz(0, "vs_name", e.name);
        rec->read_bool(0, "vs_debug", debug);
        rec->read_bool(0, "vs_active", active);
        if (!load_vs_ref(*rec, "vs_ref", e.container, e.reference, owner, active) || rec->failed())
            return false;
    }
    return !ar.failed();
}

void vs_ref_list::save(archive_stream& ar, const vs_ref_list& list) {
    ref_ptr<archive_array> array = ar.open_inline_array(0, nullptr, "rec_%04d", list.size());
    if (!array) return;
    for (uint32_t i = 0; i < list.size() && array->next(); ++i) {
        char rec[16];
        std::snprintf(rec, sizeof rec, "rec_%04u", i);
        ar.write_section(0, rec);
        // A copy is needed because save_vs_ref may blank the reference it is given, and this list
        // is const.
        vs_ref_entry e = list[i];
        ar.write_stringz(0, "vs_name", e.name);
        ar.write_bool(0, "vs_debug", false);
        ar.write_bool(0, "vs_active", true);
        save_vs_ref(ar, "vs_ref", "Ref", e.container, e.reference);
    }
}

// With finish set, a container's attach_delegate is told before the container goes. Without it,
// containers are deleted on the spot and no delegate is called.
void vs_ref_list::release_all(vs_ref_list& list, bool finish) {
    while (!list.empty()) {
        // The entry leaves the list before its delegate runs, so a callback that looks at the list
        // no longer finds it. Testing for empty rather than counting an index also tolerates a
        // callback that changes the list.
        vs_ref_entry e = list[0];
        list.erase(0);
        if (e.container) {
            if (finish && !e.container->attach_delegate.empty())
                e.container->attach_delegate.call<void, uint32_t>(1);
            release_script_container(e.container, finish);
        }
        e.name.release();
        e.reference.release();
    }
    list.reset();
}

// Reads the reference, the state flag, the optional graph and then the pin values, as save_vs_ref
// writes them. False means the archive cannot be read further or memory ran out; a script that
// merely fails to load by its reference gives true and a null container.
bool load_vs_ref(archive_stream& ar, const char* name, vs_container*& container, str_shared& reference,
                 uobject* owner, bool active) {
    char key[128];
    // snprintf returns the length it needed, so this catches a cut-off key. The suffix has 16
    // characters: a name of 111 fits with its terminator, one of 112 is refused. The shorter
    // "_dyn_state" key built later then fits as well.
    if (std::snprintf(key, sizeof key, "%s_dyn_state_exist", name) >= int(sizeof key)) {
        log_printf("!G script reference name too long: %.64s", name);
        return false;
    }
    ar.read_tagged_string(0, name, archive_string_kind::vs_ref, reference);
    if (!is_empty(reference) && !container && !ensure_script_container(container, owner)) return false;
    bool has_state = false;
    ar.read_bool(0, key, has_state);
    if (ar.failed()) return false;
    if (has_state) {
        std::snprintf(key, sizeof key, "%s_dyn_state", name);
        ref_ptr<archive_stream> section = ar.open_section(0, key);
        if (!section) return !ar.failed();
        // Reached when the stored reference is empty and the caller brought no container, yet a
        // state was saved.
        if (!container) {
            // Unsized sections cannot be stepped over: the graph is read into a container nobody
            // keeps, so that the values after it are found.
            vs_container* skipped = new (std::nothrow) vs_container(nullptr);
            const bool read = skipped && skipped->load_graph(*section);
            release_script_container(skipped, false);
            return read && !ar.failed();
        }
        // A running entry starts again on the next update, as one loaded from its file does.
        if (!container->load_graph(*section, false, !active)) {
            // Passing false deletes at once, so the caller's pointer is null afterwards even if it
            // brought its own container.
            release_script_container(container, false);
            return false;
        }
    } else if (is_empty(reference)) {
        return true;
    } else if (active && !container->load_from_script(reference, false, false)) {
        release_script_container(container, false);
        return true;
    }
    // This has to follow the loading of the graph, because the pin names used as keys come from
    // its blocks.
    if (active)
        for_named_trigger_pins(container, [&](vs_trigger_pin& pin) {
            bool on = pin.active;
            if (ar.read_bool(0, pin.name.c_str(), on)) pin.active = on;
        });
    return !ar.failed();
}

void save_vs_ref(archive_stream& ar, const char* name, const char* caption, vs_container* container,
                 str_shared& reference) {
    (void)caption;
    char key[128];
    if (std::snprintf(key, sizeof key, "%s_dyn_state_exist", name) >= int(sizeof key)) {
        log_printf("!G script reference name too long: %.64s", name);
        return;
    }
    // A reference whose container is missing, for instance because its script would not load, is
    // stored as empty. The caller's own string is blanked too, not just the stored value.
    if (!is_empty(reference) && !container) reference = str_shared("");
    ar.write_tagged_string(0, name, archive_string_kind::vs_ref, reference);
    // The graph goes in only while load_kind is 0; otherwise the reference alone is stored and the
    // loader builds the graph from the script.
    const bool state = container && g_engine.load_kind == 0;
    ar.write_bool(0, key, state);
    if (state) {
        // Readers open the state as a section; written sections are unsized, so its start is all
        // there is to write before the graph.
        std::snprintf(key, sizeof key, "%s_dyn_state", name);
        ar.write_section(0, key);
        container->save_graph_v20(ar);
    }
    for_named_trigger_pins(container,
                           [&](vs_trigger_pin& pin) { ar.write_bool(0, pin.name.c_str(), pin.active); });
}

// Takes the first record and ignores further ones. No array or an empty one is a success that
// leaves the container untouched; a graph that cannot be read leaves it null and returns false.
bool uobject::load_script_list(vs_container*& container, archive_array* array, uobject* owner) {
    archive_stream* rec = array && array->count() ? array->next() : nullptr;
    if (!rec) return true;
    if (!ensure_script_container(container, owner)) return false;
    if (container->load_graph(*rec)) return true;
    release_script_container(container, false);
    return false;
}

void uobject::save_script_list(vs_container* container, archive_array* array) {
    archive_stream* w = container && array ? array->next() : nullptr;
    if (!w) return;
    w->write_section(0, "rec_0000");
    container->save_graph_v20(*w);
}

// ---- configuration ----------------------------------------------------------------------------------

bool uobject::load_config(archive_stream& ar, uint16_t) {
    child_update_frame = -1;
    // With its minimum above its maximum the box is empty, so growing it by min and max adopts the
    // first point whole.
    local_box[0] = {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    local_box[1] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
    parent_bone = 0xFFFF;
    attach_offset = matrix_43T::identity();

    str_shared read_name;
    ar.read_tagged_string(0, "name", archive_string_kind::name, read_name, 0);
    // A name given before loading wins over the stored one, but the stored one is still read to
    // keep the stream in step.
    if (is_empty(name)) name = read_name;

    uint8_t oflags = 0, sflags = 0;
    read_flag_byte(ar, "oflags", oflags);
    // Bits 0 and 1 move to bits 47 and 48 and the rest are spread over other flag words. For 0x0A,
    // bit 48 is set by bit 1, and bit 3 switches spatial_oflag3_clear off, since that flag has the
    // opposite sense.
    render_flags = (render_flags & ~render_oflags01) | (uint64_t(oflags & 3u) << 47);
    put_spatial_flag(*this, spatial_oflag2, (oflags & 0x04) != 0);
    put_spatial_flag(*this, spatial_oflag3_clear, (oflags & 0x08) == 0);
    put_spatial_flag(*this, spatial_oflag4, (oflags & 0x10) != 0);
    state_flags = (state_flags & ~(uobject_never_at_rest | uobject_force_realtime)) |
                  ((oflags & 0x20) ? uobject_never_at_rest : 0u) |
                  ((oflags & 0x40) ? uobject_force_realtime : 0u);
    read_flag_byte(ar, "sflags", sflags);
    state_flags = (state_flags & ~(uobject_replicated | uobject_sflag1)) |
                  ((sflags & 1) ? uobject_replicated : 0u) | ((sflags & 2) ? uobject_sflag1 : 0u);

    matrix m = matrix::identity();
    ar.read_pose(0, "", m);
    float sq[3];
    bool unit = true, usable = true;
    for (int i = 0; i < 3; ++i) {
        // Squared row lengths are enough for both tests. The 0.01 tolerance accepts lengths from
        // about 0.995 to 1.005 as unit, and the lower limit rejects those under about 0.0003.
        sq[i] = m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2];
        // Written so that a row that is not a number counts as neither unit nor usable.
        if (!(std::fabs(sq[i] - 1.0f) <= 0.01f)) unit = false;
        if (!(sq[i] >= 0.0000001f)) usable = false;
    }
    if (unit) {
        scale = {1.0f, 1.0f, 1.0f};
    } else if (can_scale() && usable) {
        // The rows of m keep their lengths here; scale only records them. The branch below does
        // the reverse and makes the rows unit length.
        scale = {std::sqrt(sq[0]), std::sqrt(sq[1]), std::sqrt(sq[2])};
    } else {
        debug_msg("%sscale gonna be reset, double-check this object [%s]", "#!", text_of(name));
        for (int i = 0; i < 3; ++i) {
            const float l = std::sqrt(sq[i]);
            // A row of zero, infinite or undefined length has no direction to keep and is replaced
            // by the matching identity row. A row such as (0, 2, 0) just becomes (0, 1, 0).
            if (l > 0.0f && std::isfinite(l))
                for (int j = 0; j < 3; ++j)
                    m.m[i][j] /= l;
            else
                for (int j = 0; j < 3; ++j)
                    m.m[i][j] = i == j ? 1.0f : 0.0f;
        }
        scale = {1.0f, 1.0f, 1.0f};
    }
    set_transform(m, 1);
    registered_position = {FLT_MAX, FLT_MAX, FLT_MAX};
    registered_radius = FLT_MAX;

    // A model the cache shares lives on after we let it go: its animation interface must not keep
    // pointing at this object.
    if (skeleton_instance* old = get_kinematics()) {
        old->owner.reset();
        old->event_listener = nullptr;
    }
    str_shared visual;
    ar.read_tagged_string(0, "visual", archive_string_kind::ref_model, visual);
    // Kept before the fallback below, so that it holds what the record said, even if that was
    // empty. save_config turns to it when there is no model.
    configured_visual = visual;
    if (is_empty(visual)) visual = get_visual_name();
    if (!is_empty(visual)) {
        set_visual_name(visual);
        // The model is fetched before the lock is taken, so the lock covers just the exchange of
        // the pointer.
        ref_ptr<render_model> next = model_for(visual, carries_scale());
        owner_lock_scope hold(owner_thread);
        model = next;
    } else {
        owner_lock_scope hold(owner_thread);
        model.reset();
    }
    state_flags &= ~uobject_active;
    bind_visual();
    // Bit 7 of oflags waits until after bind_visual, so its stored value replaces whatever binding
    // left there.
    render_flags = (render_flags & ~render_oflag7) | ((oflags & 0x80) ? render_oflag7 : 0) | render_moved;

    uint16_t dao_percent = 0;
    ar.read_u16(0, "dao_val", dao_percent);
    // A percentage becomes a 16-bit fraction: 50 gives 32767.5, cut to 32767. Stored values over
    // 100 are possible in a u16 and are held at 65535 by the next line.
    const float scaled_dao = float(dao_percent) * 0.01f * 65535.0f;
    const uint64_t dao = scaled_dao >= 65535.0f ? 65535u : uint64_t(uint32_t(scaled_dao));
    render_flags =
        (render_flags & ~render_dao_bits) | (dao << render_dao_high_shift) | (dao << render_dao_low_shift);

    vec4f aux{0.0f, 0.0f, 0.0f, 0.0f};
    ar.read_color_vec4f(0, "render_aux_val", aux);
    // Only x, y and z are packed, at bits 0, 21 and 42. The base bit is carried over from the old
    // value because the archive does not supply it.
    aux_render_value = (aux_render_value & aux_base_bit) | aux_encode(aux.x) | (aux_encode(aux.y) << 21) |
                       (aux_encode(aux.z) << 42);

    ref_ptr<archive_array> scripts = ar.open_array(0, get_script_list_key(), "rec_%04d");
    const bool script_read = load_script_list(own_script, scripts.get(), this);
    scripts.reset();
    if (!script_read) {
        // A graph its reader refused ends nobody knows where: what follows it cannot be found.
        log_printf("!G entity [%s] (id %u): its own script cannot be read; its configuration stops there",
                   text_of(name), unsigned(id));
        ar.fail("an entity's own script cannot be read");
        return false;
    }
    bool vs_active = false;
    ar.read_bool(0, "vs_active", vs_active);

    spawn();

    uint16_t sector = 0xFFFF;
    ar.read_u16(0, "spatial_sector", sector);
    set_sector_id(sector);
    // 0xFFFF stands for no stored sector and leaves the dirty flag as it was; a real sector clears
    // it. save_config writes 0xFFFF, so its records take the first path.
    if (sector != 0xFFFF) set_spatial_flags(0, spatial_sector_dirty);
    on_placement_changed();
    return !ar.failed();
}

// Fields are written from the live object in the order load_config reads them, with each flag
// folded back into the bit it came from.
void uobject::save_config(archive_stream& ar) {
    ar.write_tagged_string(0, "name", archive_string_kind::name, name);
    const uint16_t sf = spatial_flags();
    uint8_t oflags = uint8_t((render_flags >> 47) & 3u);
    if (sf & spatial_oflag2) oflags |= 0x04;
    if (!(sf & spatial_oflag3_clear)) oflags |= 0x08;
    if (sf & spatial_oflag4) oflags |= 0x10;
    if (state_flags & uobject_never_at_rest) oflags |= 0x20;
    if (state_flags & uobject_force_realtime) oflags |= 0x40;
    if (render_flags & render_oflag7) oflags |= 0x80;
    write_flag_byte(ar, "oflags", oflags);
    const uint8_t sflags =
        uint8_t(((state_flags & uobject_replicated) ? 1 : 0) | ((state_flags & uobject_sflag1) ? 2 : 0));
    write_flag_byte(ar, "sflags", sflags);

    matrix m;
    get_xform(m);
    // The editor shows the rows under "Base\Transform"; scalable classes mark them so.
    ar.write_pose(can_scale() ? 0x1000000u : 0u, "", m);
    // Without a render front end no model is made: the configured name is kept all the same.
    const str_shared visual = model                          ? model->name
                              : !is_empty(configured_visual) ? configured_visual
                                                             : get_visual_name();
    ar.write_tagged_string(0, "visual", archive_string_kind::ref_model, visual);

    const uint32_t dao = uint32_t((render_flags >> render_dao_high_shift) & 0xFFFFu);
    // Adding half the divisor rounds to the nearest percent, which undoes the cut made on loading:
    // 32767 gives 3309467 / 65535, which is 50 again. The largest product, 6553500, is far from
    // overflowing.
    ar.write_u16(0, "dao_val", uint16_t((dao * 100u + 65535u / 2u) / 65535u));
    ar.write_color_vec4f(0, "render_aux_val",
                         vec4f{aux_decode(aux_render_value), aux_decode(aux_render_value >> 21),
                               aux_decode(aux_render_value >> 42), 0.0f});

    // The count has to match what save_script_list writes, which is one record with a script and
    // none without.
    ref_ptr<archive_array> scripts =
        ar.open_inline_array(0, get_script_list_key(), "rec_%04d", own_script ? 1u : 0u);
    save_script_list(own_script, scripts.get());
    scripts.reset();
    ar.write_bool(0, "vs_active", true);
    ar.write_u16(0, "spatial_sector", 0xFFFF);
}

// ---- dynamic state ----------------------------------------------------------------------------------

uint8_t uobject::control_type_bits() const {
    const skeleton_instance* k = get_kinematics();
    if (!k) return 0;
    const simple_skeleton* simple = k->simple();
    uint8_t bits = 0;
    if (simple) bits |= 0x01;
    // Bit 1 (a skeleton_adv) and bit 2 (a third component) announce states of their own. This
    // skeleton_adv keeps none (its motions are in the simple skeleton's state) and there is no
    // third component, so neither bit is written.
    if (motion) bits = uint8_t(bits | 0x08 | (motion->root_mode ? 0x10 : 0));
    return bits;
}

bool uobject::load_state(archive_stream& ar, uint16_t version) {
    const uint16_t kept_id = id;
    // The secondary id fills the upper half and the id the lower, so secondary 2 and id 5 make
    // 0x00020005. Only the upper half is taken from the archive; the entity keeps the id it has
    // now.
    uint32_t props0 = (uint32_t(secondary_id) << 16) | id;
    if (ar.read_u32(0, "_props0", props0)) secondary_id = uint16_t(props0 >> 16);
    id = kept_id;
    uint32_t props1 = state_flags;
    if (ar.read_u32(0, "_props1", props1)) state_flags = props1;
    // These two bits describe the running object, not the saved one: the first is worked out again
    // from controller and the second starts cleared.
    state_flags =
        (state_flags & ~(uobject_controlled | uobject_in_net_sync)) | (controller ? uobject_controlled : 0u);
    uint32_t listed = 0;
    ar.read_u32(0, "vs", listed);

    vs_ref_list refs;
    // The walk follows this entity's present references, not the stored count. The configuration
    // must therefore be loaded already, and the references must come in the same order as when
    // they were saved.
    list_script_refs(refs);
    for (uint32_t i = 0; i < refs.size() && !ar.failed(); ++i)
        if (refs[i].container) refs[i].container->load_blocks_state(ar, version);
    // reset drops just this temporary listing. release_all would destroy the containers, which
    // still belong to the entity.
    refs.reset();
    if (ar.failed()) return false;

    skeleton_instance* k = get_kinematics();
    if (!k) return true;
    uint8_t control_type = 0, mtl = 0;
    read_flag_byte(ar, "control_type", control_type);
    ar.read_u8(0, "game_mtl_override", mtl);
    if (ar.failed()) return false;
    // Assigned only after the check, so a failed read leaves the present override alone.
    k->game_mtl_override = mtl;
    if (control_type & 0x06) {
        // The skeleton_adv's or the third component's state would follow the simple skeleton's
        // and the motion control's, in a form this reader does not know: nothing after it could
        // be found.
        log_printf("!G entity [%s] (id %u): its saved state holds animation states that cannot be read "
                   "(control_type %02X)",
                   text_of(name), unsigned(id), unsigned(control_type));
        ar.fail("an entity's animation state cannot be read");
        return false;
    }
    // A saved simple skeleton is read into one even when this model has not made its own yet, or
    // everything after it would be read out of place.
    simple_skeleton* simple = (control_type & 0x01) ? k->create_simple_skeleton() : k->simple();
    if (simple) {
        if (!simple->load_state(ar, anim_clock(), true)) return false;
        // control_type is handed on because its bits 3 and 4 record whether a motion control
        // existed and whether it was in root mode.
        if (!load_motion_control_state(ar, control_type)) return false;
    }
    return !ar.failed();
}

void uobject::save_state(archive_stream& ar) {
    ar.write_u32(0, "_props0", (uint32_t(secondary_id) << 16) | id);
    // The rest counter is masked out, so a loaded entity starts it from zero.
    ar.write_u32(0, "_props1", state_flags & ~uobject_rest_counter);
    vs_ref_list refs;
    list_script_refs(refs);
    ar.write_u32(0, "vs", refs.size());
    // References without a container write nothing here, and load_state skips them in the same
    // way.
    for (uint32_t i = 0; i < refs.size(); ++i)
        if (refs[i].container) refs[i].container->save_blocks_state(ar);
    refs.reset();

    const skeleton_instance* k = get_kinematics();
    if (!k) return;
    write_flag_byte(ar, "control_type", control_type_bits());
    ar.write_u8(0, "game_mtl_override", uint8_t(k->game_mtl_override));
    // The motion control's state is written only behind a simple skeleton's state, matching the
    // nesting in load_state.
    if (const simple_skeleton* simple = k->simple()) {
        simple->save_state(ar, anim_clock(), true);
        save_motion_control_state(ar);
    }
}
