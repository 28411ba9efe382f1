// The entity's persistent data: its configuration (the entity-list record), its dynamic state (what
// a saved game keeps) and the script references both of them carry.
#include "animation/skeleton/skeleton_sequence.h"
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/motion_control.h"
#include "game/entity/placement/entity_placement.h"
#include "game/entity/uobject/uobject.h"
#include "game/entity/vs_ref_list.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

constexpr uint64_t render_dao_high_shift = 28;
constexpr uint64_t render_dao_low_shift = 8;
constexpr uint64_t render_dao_bits =
    (0xFFFFull << render_dao_high_shift) | (0xFFFFull << render_dao_low_shift);
constexpr uint64_t render_oflag7 = 1ull << 24;
constexpr uint64_t render_moved = 1ull << 25;
constexpr uint64_t render_oflags01 = 3ull << 47;

const char* text_of(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}
bool is_empty(const str_shared& s) {
    return s.is_null() || s.empty();
}

// A spatial flag changed on its own under the flags lock.
void put_spatial_flag(uobject& o, uint16_t bit, bool on) {
    if (on)
        o.set_spatial_flags(bit, 0);
    else
        o.set_spatial_flags(0, bit);
}

ref_ptr<render_model> model_for(const str_shared& visual, bool scaled) {
    return g_render ? g_render->model_with_modificators(visual.c_str(), scaled ? 3u : 1u)
                    : ref_ptr<render_model>();
}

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
    if (!container) container = new (std::nothrow) vs_container(owner);
    return container != nullptr;
}

void release_script_container(vs_container*& container, bool finish) {
    if (!container) return;
    container->clear();
    // A finishing release may come from inside a running script: the deletion waits for the next
    // update. Without a game there is no next update, and nothing can be running.
    if (finish && container->queue_delete()) return;
    delete container;
    container = nullptr;
}

namespace {

// One entry of a script list: "vs_name", "vs_debug", "vs_active" and the reference. Writers store
// every entry as an active one, out of debugging.
bool io_ref_entry(archive_stream& ar, vs_ref_entry& e, uobject* owner) {
    bool debug = false, active = true;
    io(ar, "vs_name", e.name);
    io(ar, "vs_debug", debug);
    io(ar, "vs_active", active);
    return io_vs_ref(ar, "vs_ref", e.container, e.reference, owner, active) && !ar.failed();
}

} // namespace

bool vs_ref_list::load(archive_stream& ar, vs_ref_list& list, uobject* owner, const char* key) {
    uint32_t count = 0;
    bool entries_ok = true;
    const bool read = io_array(ar, 0, key, "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (i == 0) {
            // The count was checked against the bytes left; the list cannot hold more than 65535 anyway.
            const uint64_t wanted = uint64_t(list.size()) + count;
            if (wanted <= 0xFFFF) list.reserve(wanted);
        }
        if (!list.emplace_back()) {
            log_printf("!G %s: out of memory for its script references", owner ? text_of(owner->name) : "");
            return entries_ok = false;
        }
        return entries_ok = io_ref_entry(rec, list[list.size() - 1], owner);
    });
    return read && entries_ok;
}

void vs_ref_list::save(archive_stream& ar, const vs_ref_list& list, const char* key) {
    uint32_t count = list.size();
    io_array(ar, 0, key, "rec_%04d", count, [&](archive_stream& w, uint32_t i) {
        vs_ref_entry e = list[i];
        return io_ref_entry(w, e, nullptr);
    });
}

void vs_ref_list::release_all(vs_ref_list& list, bool finish) {
    while (!list.empty()) {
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

bool io_vs_ref(archive_stream& ar, const char* name, vs_container*& container, str_shared& reference,
               uobject* owner, bool active) {
    const bool writing = ar.is_writer();
    char key[128];
    if (std::snprintf(key, sizeof key, "%s_dyn_state_exist", name) >= int(sizeof key)) {
        log_printf("!G script reference name too long: %.64s", name);
        return false;
    }
    if (writing && !is_empty(reference) && !container) reference = str_shared("");
    io(ar, name, io_tagged(archive_string_kind::vs_ref, reference));
    if (!writing && !is_empty(reference) && !container && !ensure_script_container(container, owner))
        return false;
    bool has_state = writing && container && g_engine.load_kind == 0;
    io(ar, key, has_state);
    if (ar.failed()) return false;
    vs_container* pins_of = container;
    vs_container* skipped = nullptr;
    if (has_state) {
        std::snprintf(key, sizeof key, "%s_dyn_state", name);
        archive_io_section section = io_section(ar, 0, key);
        if (writing) {
            container->save_graph_v20(ar);
        } else if (!section) {
            return !ar.failed();
        } else if (!container) {
            // Unsized sections cannot be stepped over: the graph is read into a container nobody
            // keeps, so that the values after it are found (its trigger pins among them).
            skipped = new (std::nothrow) vs_container(nullptr);
            if (!skipped || !skipped->load_graph(*section)) {
                release_script_container(skipped, false);
                return false;
            }
            pins_of = skipped;
        } else {
            // Saved blocks carry their own properties: they are outside data, not the content's.
            container->mark_outside_data();
            if (!container->load_graph(*section, false, !active)) {
                // A running entry starts again on the next update, as one loaded from its file does.
                release_script_container(container, false);
                return false;
            }
        }
    } else if (!writing) {
        if (is_empty(reference)) return true;
        if (active && !container->load_from_script(reference, false, false)) {
            release_script_container(container, false);
            return true;
        }
        // The entity's own script is attached as it loads; a saved game's state read later says
        // it was attached before.
        if (active) container->attached();
    }
    if (active)
        for_named_trigger_pins(pins_of, [&](vs_trigger_pin& pin) {
            bool on = pin.active;
            if (io(ar, pin.name.c_str(), on) && !writing) pin.active = on;
        });
    release_script_container(skipped, false);
    return !ar.failed();
}

bool load_vs_ref(archive_stream& ar, const char* name, vs_container*& container, str_shared& reference,
                 uobject* owner, bool active) {
    return io_vs_ref(ar, name, container, reference, owner, active);
}

void save_vs_ref(archive_stream& ar, const char* name, const char* caption, vs_container* container,
                 str_shared& reference) {
    (void)caption;
    io_vs_ref(ar, name, container, reference, nullptr, true);
}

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

namespace {

// The configuration record, in both directions. A reader applies each value as it comes, in the
// order the entity's set-up needs (the transform before the model, spawn after the scripts).
bool io_entity_config(archive_stream& ar, uobject& o) {
    const bool writing = ar.is_writer();
    if (!writing) {
        o.child_update_frame = -1;
        o.local_box[0] = {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
        o.local_box[1] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
        o.parent_bone = 0xFFFF;
        o.attach_offset = matrix_43T::identity();
    }

    entity_placement place;
    place.name = o.name;
    place.scale_key = o.can_scale();
    uint8_t& oflags = place.oflags;
    uint8_t& sflags = place.sflags;
    if (writing) {
        const uint16_t sf = o.spatial_flags();
        oflags = uint8_t((o.render_word() >> 47) & 3u);
        if (sf & spatial_oflag2) oflags |= 0x04;
        if (!(sf & spatial_oflag3_clear)) oflags |= 0x08;
        if (sf & spatial_oflag4) oflags |= 0x10;
        if (o.state_flags & uobject_never_at_rest) oflags |= 0x20;
        if (o.state_flags & uobject_force_realtime) oflags |= 0x40;
        if (o.render_word() & render_oflag7) oflags |= 0x80;
        sflags = uint8_t(((o.state_flags & uobject_replicated) ? 1 : 0) |
                         ((o.state_flags & uobject_sflag1) ? 2 : 0));
    }
    if (writing) o.get_xform(place.pose);
    io_entity_placement(ar, place);
    if (!writing && is_empty(o.name)) o.name = place.name;
    if (!writing) {
        o.change_render_flags(render_oflags01, uint64_t(oflags & 3u) << 47);
        put_spatial_flag(o, spatial_oflag2, (oflags & 0x04) != 0);
        put_spatial_flag(o, spatial_oflag3_clear, (oflags & 0x08) == 0);
        put_spatial_flag(o, spatial_oflag4, (oflags & 0x10) != 0);
        o.state_flags = (o.state_flags & ~(uobject_never_at_rest | uobject_force_realtime)) |
                        ((oflags & 0x20) ? uobject_never_at_rest : 0u) |
                        ((oflags & 0x40) ? uobject_force_realtime : 0u);
    }
    if (!writing)
        o.state_flags = (o.state_flags & ~(uobject_replicated | uobject_sflag1)) |
                        ((sflags & 1) ? uobject_replicated : 0u) | ((sflags & 2) ? uobject_sflag1 : 0u);

    matrix& m = place.pose;
    if (!writing) {
        float sq[3];
        bool unit = true, usable = true;
        for (int i = 0; i < 3; ++i) {
            sq[i] = m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2];
            // Written so that a row that is not a number counts as neither unit nor usable.
            if (!(std::fabs(sq[i] - 1.0f) <= 0.01f)) unit = false;
            if (!(sq[i] >= 0.0000001f)) usable = false;
        }
        if (unit) {
            o.scale = {1.0f, 1.0f, 1.0f};
        } else if (o.can_scale() && usable) {
            o.scale = {std::sqrt(sq[0]), std::sqrt(sq[1]), std::sqrt(sq[2])};
        } else {
            debug_msg("%sscale gonna be reset, double-check this object [%s]", "#!", text_of(o.name));
            for (int i = 0; i < 3; ++i) {
                const float l = std::sqrt(sq[i]);
                if (l > 0.0f && std::isfinite(l))
                    for (int j = 0; j < 3; ++j)
                        m.m[i][j] /= l;
                else
                    for (int j = 0; j < 3; ++j)
                        m.m[i][j] = i == j ? 1.0f : 0.0f;
            }
            o.scale = {1.0f, 1.0f, 1.0f};
        }
        o.set_transform(m, 1);
        o.registered_position = {FLT_MAX, FLT_MAX, FLT_MAX};
        o.registered_radius = FLT_MAX;

        // A model the cache shares lives on after we let it go: its animation interface must not
        // keep pointing at this object.
        if (skeleton_instance* old = o.get_kinematics()) {
            old->owner.reset();
            old->event_listener = nullptr;
        }
    }

    // Without a render front end no model is made: the configured name is kept all the same.
    str_shared visual = !writing                         ? str_shared()
                        : o.model                        ? o.model->name
                        : !is_empty(o.configured_visual) ? o.configured_visual
                                                         : o.get_visual_name();
    io(ar, "visual", io_tagged(archive_string_kind::ref_model, visual));
    if (!writing) {
        o.configured_visual = visual;
        if (is_empty(visual)) visual = o.get_visual_name();
        if (!is_empty(visual)) {
            o.set_visual_name(visual);
            ref_ptr<render_model> next = model_for(visual, o.carries_scale());
            owner_lock_scope hold(o.owner_thread);
            o.model = next;
        } else {
            owner_lock_scope hold(o.owner_thread);
            o.model.reset();
        }
        o.state_flags &= ~uobject_active;
        o.bind_visual();
        o.change_render_flags(render_oflag7, ((oflags & 0x80) ? render_oflag7 : 0) | render_moved);
    }

    const uint32_t stored_dao = uint32_t((o.render_word() >> render_dao_high_shift) & 0xFFFFu);
    uint16_t dao_percent = writing ? uint16_t((stored_dao * 100u + 65535u / 2u) / 65535u) : 0;
    io(ar, "dao_val", dao_percent);
    if (!writing) {
        const float scaled_dao = float(dao_percent) * 0.01f * 65535.0f;
        const uint64_t dao = scaled_dao >= 65535.0f ? 65535u : uint64_t(uint32_t(scaled_dao));
        o.change_render_flags(render_dao_bits,
                              (dao << render_dao_high_shift) | (dao << render_dao_low_shift));
    }

    vec4f aux{0.0f, 0.0f, 0.0f, 0.0f};
    if (writing) {
        const vec3f c = spatial_object::aux_colour(o.aux_render_value);
        aux = {c.x, c.y, c.z, 0.0f};
    }
    io(ar, "render_aux_val", io_color(aux));
    if (!writing)
        o.aux_render_value = (o.aux_render_value & spatial_object::aux_base_bit) |
                             spatial_object::aux_channels({aux.x, aux.y, aux.z});

    // The own script's graph has a reader and a writer of its own.
    if (writing) {
        ref_ptr<archive_array> scripts =
            ar.open_inline_array(0, o.get_script_list_key(), "rec_%04d", o.own_script ? 1u : 0u);
        uobject::save_script_list(o.own_script, scripts.get());
    } else {
        ref_ptr<archive_array> scripts = ar.open_array(0, o.get_script_list_key(), "rec_%04d");
        const bool script_read = uobject::load_script_list(o.own_script, scripts.get(), &o);
        scripts.reset();
        if (!script_read) {
            // A graph its reader refused ends nobody knows where: what follows it cannot be found.
            log_printf("!G entity [%s] (id %u): its own script cannot be read; its configuration stops there",
                       text_of(o.name), unsigned(o.id));
            ar.fail("an entity's own script cannot be read");
            return false;
        }
    }
    // Stored as active and of no sector: a loaded entity finds its sector itself.
    bool vs_active = true;
    io(ar, "vs_active", vs_active);
    if (!writing) o.spawn();
    uint16_t sector = 0xFFFF;
    io(ar, "spatial_sector", sector);
    if (!writing) {
        o.set_sector_id(sector);
        if (sector != 0xFFFF) o.set_spatial_flags(0, spatial_sector_dirty);
        o.on_placement_changed();
    }
    return !ar.failed();
}

} // namespace

bool uobject::load_config(archive_stream& ar, uint16_t) {
    return io_entity_config(ar, *this);
}

void uobject::save_config(archive_stream& ar) {
    io_entity_config(ar, *this);
}

// ---- dynamic state ----------------------------------------------------------------------------------

uint8_t uobject::control_type_bits() const {
    const skeleton_instance* k = get_kinematics();
    if (!k) return 0;
    uint8_t bits = 0;
    // Either controller's state stands where the simple skeleton's always stood.
    if (k->controller()) bits |= 0x01;
    // Bit 1: the skeleton_adv's channels follow; bit 2 (a third component) is never written.
    if (k->controller() && k->skeleton_adv()) bits |= 0x02;
    if (motion) bits = uint8_t(bits | 0x08 | (motion->root_mode ? 0x10 : 0));
    return bits;
}

namespace {

// The dynamic state, in both directions: ids and flags, the scripts' block states, then for a
// model with a skeleton its material override, the simple skeleton and the root mover, as
// "control_type" announces them.
bool io_entity_state(archive_stream& ar, uobject& o, uint16_t version) {
    const bool writing = ar.is_writer();
    const uint16_t kept_id = o.id;
    uint32_t props0 = (uint32_t(o.secondary_id) << 16) | o.id;
    if (io(ar, "_props0", props0) && !writing) o.secondary_id = uint16_t(props0 >> 16);
    o.id = kept_id;
    uint32_t props1 = writing ? o.state_flags & ~uobject_rest_counter : o.state_flags;
    if (io(ar, "_props1", props1) && !writing) o.state_flags = props1;
    if (!writing)
        o.state_flags = (o.state_flags & ~(uobject_controlled | uobject_in_net_sync)) |
                        (o.controller ? uobject_controlled : 0u);

    vs_ref_list refs;
    o.list_script_refs(refs);
    uint32_t listed = refs.size();
    io(ar, "vs", listed);
    for (uint32_t i = 0; i < refs.size() && !ar.failed(); ++i)
        if (refs[i].container) refs[i].container->io_blocks_state(ar, version);
    refs.reset();
    if (ar.failed()) return false;

    skeleton_instance* k = o.get_kinematics();
    if (!k) return true;
    uint8_t control_type = writing ? o.control_type_bits() : 0;
    uint8_t mtl = uint8_t(k->game_mtl_override);
    io(ar, "control_type", io_bits8(control_type));
    io(ar, "game_mtl_override", mtl);
    if (ar.failed()) return false;
    if (writing) {
        if (anim_controller* c = k->controller()) {
            c->save_state(ar);
            o.save_motion_control_state(ar);
            if (control_type & 0x02) k->skeleton_adv()->save_state(ar);
        }
        return !ar.failed();
    }
    k->game_mtl_override = mtl;
    if (control_type & 0x04) {
        // The third component's state would follow the simple skeleton's and the motion
        // control's, in a form this reader does not know: nothing after it could be found.
        log_printf("!G entity [%s] (id %u): its saved state holds animation states that cannot be read "
                   "(control_type %02X)",
                   text_of(o.name), unsigned(o.id), unsigned(control_type));
        ar.fail("an entity's animation state cannot be read");
        return false;
    }
    // A saved simple skeleton is read into one even when this model has not made its own yet, or
    // everything after it would be read out of place.
    // A model that runs its graph reads the graph animator's state; any other a simple skeleton's.
    anim_controller* c = k->controller();
    if (!c && (control_type & 0x01)) c = k->create_simple_skeleton();
    if (c && (control_type & 0x01)) {
        if (!c->load_state(ar, version)) return false;
        if (!o.load_motion_control_state(ar, control_type)) return false;
    } else if (simple_skeleton* simple = k->simple()) {
        if (!simple->io_state(ar, anim_clock(), true)) return false;
        if (!o.load_motion_control_state(ar, control_type)) return false;
    }
    if (control_type & 0x02) {
        simple_skeleton* simple = k->simple();
        skeleton_sequence* q = simple ? simple->sequence() : nullptr;
        if (!q) {
            log_printf("!G entity [%s] (id %u): its saved sequences have no skeleton_adv to play on",
                       text_of(o.name), unsigned(o.id));
            ar.fail("an entity's sequences cannot be read");
            return false;
        }
        if (!q->load_state(ar)) return false;
    }
    return !ar.failed();
}

} // namespace

bool uobject::load_state(archive_stream& ar, uint16_t version) {
    return io_entity_state(ar, *this, version);
}

void uobject::save_state(archive_stream& ar) {
    io_entity_state(ar, *this, 0);
}

bool io_entity_placement(archive_stream& ar, entity_placement& p) {
    io(ar, "name", io_tagged(archive_string_kind::name, p.name, 0));
    io(ar, "oflags", io_bits8(p.oflags));
    io(ar, "sflags", io_bits8(p.sflags));
    // The editor shows the rows under "Base\Transform"; scalable classes mark them so.
    io(ar, p.scale_key ? 0x1000000u : 0u, "", p.pose);
    return !ar.failed();
}
