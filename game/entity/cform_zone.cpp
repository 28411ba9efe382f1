/*
 * Gives a level zone its collision form and keeps that form in step with the zone's loading,
 * saving, movement and attachment. io_config both reads and writes the configuration; when
 * reading, it collects the shapes and hands them to make_form, which also installs a controller
 * that reports the form's bounds as the entity's box. Active flag, step material and dynamic mode
 * are packed into zone_word. The dynamic mode decides whether the form follows the zone on updates
 * and when it is set up as dynamic. io_state loads into the form that the configuration made, so
 * configuration has to come first.
 */
#include "game/entity/cform_zone.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "physics/world/forms/cform_restrictor.h"

namespace {

// Holds the zone's form as its controller: the entity's local box is then the form's bounds.
class zone_form_holder final : public entity_controller {
  public:
    // Holds its own reference, so the form stays alive as long as the controller does, even after
    // the zone resets form_.
    explicit zone_form_holder(cform_restrictor* f) : form(f) {}
    bool get_box(vec4f& min, vec4f& max) const override {
        vec3f lo, hi;
        form->local_bounds(lo, hi);
        min = {lo.x, lo.y, lo.z, 0.0f};
        max = {hi.x, hi.y, hi.z, 0.0f};
        return true;
    }
    ref_ptr<cform_restrictor> form;
};

// Eight slots because io_bool8 handles eight flags at a time; only the first two are named. The
// order must match the flags0 array in io_config.
const char* const flags0_names[8] = {"flags0", "flags0_1", nullptr, nullptr,
                                     nullptr,  nullptr,    nullptr, nullptr};

const char* text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// One shape of the version-2 list: its type, then the section of that type. False (logged with
// the zone's name) when a shape lacks that section, and false when the archive failed under it.
bool io_shape(archive_stream& rec, zone_shape& s, const char* zone, uint32_t index) {
    io(rec, "type", s.type);
    // When reading, any type other than a sphere is turned into a box, so the rest of the code
    // meets just two kinds.
    if (!rec.is_writer() && s.type != zone_shape_sphere) s.type = zone_shape_box;
    const bool box = s.type != zone_shape_sphere;
    const char* kind = box ? "box" : "sphere";
    archive_io_section section = io_section(rec, 0, kind);
    if (!section) {
        if (!rec.failed())
            log_printf("!G zone [%s]: shape %u has no \"%s\" section", zone, unsigned(index), kind);
        return false;
    }
    if (box) {
        io(section, "", s.pose);
        io(section, "h_size", s.extent);
    } else {
        // A sphere keeps its centre in extent, the same field that holds the half size of a box.
        io(section, "center", s.extent);
        io(section, "radius", s.radius);
    }
    return !rec.failed();
}

// The single shape of the first configurations: a sphere at the origin or a box of a full size.
bool read_old_shape(archive_stream& ar, u_vector<zone_shape>& out) {
    str_shared kind;
    float radius = 0.0f;
    vec3f size{0.0f, 0.0f, 0.0f};
    // All three fields are read whatever the kind, and one failed read fails the shape. Any kind
    // other than "sphere", an empty one included, means a box.
    const bool ok = ar.read_stringz(0, "shape_type", kind) &&
                    ar.read_fp32(0, "shape_sphere_radius", radius) &&
                    ar.read_vec3f(0, "shape_box_size", size);
    if (!ok) return false;
    zone_shape s;
    if (!kind.is_null() && std::strcmp(kind.c_str(), "sphere") == 0) {
        s.type = zone_shape_sphere;
        s.radius = radius;
    } else {
        s.type = zone_shape_box;
        // The old format stores full sizes while zone_shape holds halves: 4, 2, 6 becomes 2, 1, 3.
        s.extent = size * 0.5f;
    }
    return out.push_back(s) != nullptr;
}

} // namespace

cform_zone::cform_zone() = default;
cform_zone::~cform_zone() = default;

matrix cform_zone::world_matrix() const {
    matrix m;
    get_xform(m);
    return m;
}

void cform_zone::apply_class_params(const uobject_params*) {
    set_flags_from_params();
    zone_word = 0;
}

// The new form and its holder are both made before the old form is dropped, so a failure leaves
// the zone as it was. drop_form also releases the controller, so it has to run before the new one
// is assigned.
bool cform_zone::make_form(const zone_shape* shapes, uint32_t count) {
    ref_ptr<cform_restrictor> f = cform_restrictor::create(get_self_ref(), shapes, count, trigger_events());
    zone_form_holder* holder = f ? new (std::nothrow) zone_form_holder(f.get()) : nullptr;
    if (!holder) {
        log_printf("!G zone [%s]: out of memory for its collision form", text(name));
        return false;
    }
    drop_form();
    form_ = f;
    controller = ref_ptr<entity_controller>(holder);
    form_->reset(world_matrix());
    form_->set_enabled(true);
    return true;
}

void cform_zone::drop_form() {
    if (!form_) return;
    form_->release_form(false);
    form_.reset();
    release_controller();
}

void cform_zone::destroy() {
    uobject::destroy();
    drop_form();
}

bool cform_zone::io_config(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    if (writing)
        uobject::save_config(ar);
    else if (!uobject::load_config(ar, version))
        return false;
    io(ar, "label", label);

    u_vector<zone_shape> shapes;
    bool shapes_ok = true;
    if (writing || version >= 2) {
        // The writer takes the count from the form; the reader passes 0 and gets the number from
        // the archive.
        uint32_t count = writing && form_ ? form_->shape_count() : 0u;
        shapes_ok = io_array(ar, 0, "shapes", "shape_%02d", count, [&](archive_stream& rec, uint32_t i) {
            zone_shape s;
            if (writing) form_->shape_at(i, s);
            if (!io_shape(rec, s, text(name), shapes.size())) return false;
            if (!writing && !shapes.push_back(s)) {
                log_printf("!G zone [%s]: out of memory for its shapes", text(name));
                return false;
            }
            return true;
        });
    } else {
        shapes_ok = read_old_shape(ar, shapes);
    }
    if (!writing) {
        if (!shapes_ok) {
            log_printf("!G zone [%s]: its shapes cannot be read", text(name));
            return false;
        }
        // An empty list is valid and leaves the zone without a form.
        if (shapes.empty())
            drop_form();
        else if (!make_form(shapes.data(), shapes.size()))
            return false;
    }

    bool flags0[8] = {(zone_word & zone_word_active) != 0, (zone_word & zone_word_flag1) != 0};
    io_bool8(ar, 0, flags0_names, flags0);
    if (!writing) {
        zone_word = (zone_word & ~(zone_word_active | zone_word_flag1)) |
                    (flags0[0] ? zone_word_active : 0u) | (flags0[1] ? zone_word_flag1 : 0u);
        // make_form has just enabled the form, so the saved active flag must be applied after it.
        if (form_) form_->set_enabled(flags0[0]);
    }

    // The material is stored by name, and only its index in the library is kept in zone_word. An
    // unknown name falls back to the default material.
    const game_mtl* m = writing ? g_game_mtl_library.material_at(step_material()) : nullptr;
    str_shared material = m ? m->name : str_shared("");
    io(ar, "step_gmtrl", io_tagged(archive_string_kind::material, material));
    if (!writing) {
        uint16_t index = g_game_mtl_library.find(material);
        if (index == game_mtl_none) {
            log_printf("!!G: Cannot find obstacle's step material [%s], default material usage..",
                       text(material));
            index = g_game_mtl_library.find(str_shared(game_mtl_library::default_material_name));
        }
        zone_word = (zone_word & ~uint32_t(zone_word_material)) | index;
    }

    uint8_t mode = uint8_t(dynamic_mode());
    io(ar, "dynamic_mode", mode);
    if (!writing) {
        // Only the low two bits count, so a stored 5 is read as 1. Mode 2 makes the form dynamic
        // right away; mode 1 waits for after_attach_bone.
        zone_word =
            (zone_word & ~uint32_t(zone_word_dynamic)) | (uint32_t(mode & 3u) << zone_word_dynamic_shift);
        if (form_ && dynamic_mode() == 2) form_->setup_as_dynamic(true);
    }
    return !ar.failed();
}

bool cform_zone::load_config(archive_stream& ar, uint16_t version) {
    return io_config(ar, version);
}

void cform_zone::save_config(archive_stream& ar) {
    io_config(ar, 0);
}

// A presence flag comes first. If the save had no form, nothing more is read and a configured form
// keeps its state.
bool cform_zone::io_state(archive_stream& ar, uint16_t version) {
    const bool writing = ar.is_writer();
    if (writing)
        uobject::save_state(ar);
    else if (!uobject::load_state(ar, version))
        return false;
    bool written = form_.get() != nullptr;
    if (!io(ar, "cform_writed", written)) return false;
    if (!written) return true;
    if (writing) {
        form_->save(ar);
        return !ar.failed();
    }
    if (form_) return form_->load(ar);
    // The save had a form that this configuration does not make: its two flags are passed over so
    // that what follows is read from its own place.
    bool skipped = false;
    return io(ar, "is_dynamic", skipped) && io(ar, "is_obstacle", skipped);
}

bool cform_zone::load_state(archive_stream& ar, uint16_t version) {
    return io_state(ar, version);
}

void cform_zone::save_state(archive_stream& ar) {
    io_state(ar, 0);
}

void cform_zone::update(uint32_t time, matrix& m) {
    uobject::update(time, m);
    // In mode 0 the form does not follow the zone here; set_transform moves it in every mode.
    if (form_ && dynamic_mode() != 0) form_->update(false, world_matrix());
}

void cform_zone::update_post(uint32_t time) {
    uobject::update_post(time);
    if (!is_present() && update_mask(time) == 0) go_to_sleep();
}

void cform_zone::set_transform(const matrix& m, uint32_t option) {
    uobject::set_transform(m, option);
    if (form_) form_->update(true, world_matrix());
}

// Ignored on purpose of placement by parent: the form takes its place from world_matrix in update
// and after_attach_bone.
void cform_zone::set_attached_xform(const matrix&, uint32_t) {}

float cform_zone::get_radius() const {
    if (!form_) return 0.00001f;
    vec3f lo, hi;
    form_->local_bounds(lo, hi);
    // Half the diagonal of the bounds: from -1, -2, -2 to 1, 2, 2 it is 3. Without a form the
    // result is tiny but not zero.
    return length(hi - (lo + hi) * 0.5f);
}

// Mode 1 means dynamic only while on a bone; after_detach_bone turns it back.
void cform_zone::after_attach_bone(uobject* parent, uint16_t bone) {
    uobject::after_attach_bone(parent, bone);
    if (!form_ || dynamic_mode() != 1) return;
    form_->setup_as_dynamic(true);
    form_->reset(world_matrix());
}

void cform_zone::after_detach_bone(uobject* parent, uint16_t bone) {
    uobject::after_detach_bone(parent, bone);
    if (form_ && dynamic_mode() == 1) form_->setup_as_dynamic(false);
}

void cform_zone::set_active(bool on) {
    if (!form_) return;
    if (on) on_activation(true);
    form_->set_enabled(on);
}

void cform_zone::copy_shapes(u_vector<zone_shape>& out) const {
    out.clear();
    const uint32_t count = form_ ? form_->shape_count() : 0u;
    // The list was cleared already, so a failed reservation leaves it empty.
    if (!out.reserve_exact(count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        zone_shape s;
        if (form_->shape_at(i, s)) out.push_back(s);
    }
}

void cform_zone::update_form(bool force, bool moved) {
    if (form_ && (force || dynamic_mode() != 0)) form_->update(moved, world_matrix());
}

const cform* cform_zone::collision_form() const {
    return form_.get();
}

// The bounds are in the zone's local space; on false, min and max are not written.
bool cform_zone::bounding_box(vec3f& min, vec3f& max) const {
    if (!form_) return false;
    form_->local_bounds(min, max);
    return true;
}

bool cform_zone::vs_restrictor_obstacle(bool on) {
    if (!form_) return false;
    form_->set_obstacle(on);
    log_printf("* [zone] %s: obstacle %s", text(name), form_->is_obstacle() ? "on" : "off");
    return true;
}
