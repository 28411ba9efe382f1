#include "game/entity/cform_zone.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "physics/world/cform_restrictor.h"

namespace {

// Holds the zone's form as its controller: the entity's local box is then the form's bounds.
class zone_form_holder final : public entity_controller {
  public:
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

const char* const flags0_names[8] = {"flags0", "flags0_1", nullptr, nullptr,
                                     nullptr,  nullptr,    nullptr, nullptr};

const char* text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// The version-2 shape list; false (logged with the zone's name) when a shape lacks the section
// of its type, and false when the archive failed under it.
bool read_shapes(archive_stream& ar, u_vector<zone_shape>& out, const char* zone) {
    ref_ptr<archive_array> a = ar.open_array(0, "shapes", "shape_%02d");
    if (!a) return !ar.failed();
    while (archive_stream* rec = a->next()) {
        zone_shape s;
        rec->read_u32(0, "type", s.type);
        if (s.type != zone_shape_sphere) s.type = zone_shape_box;
        const char* kind = s.type == zone_shape_box ? "box" : "sphere";
        ref_ptr<archive_stream> section = rec->open_section(0, kind);
        if (!section) {
            if (!rec->failed())
                log_printf("!G zone [%s]: shape %u has no \"%s\" section", zone, unsigned(out.size()), kind);
            return false;
        }
        if (s.type == zone_shape_box) {
            section->read_pose(0, "", s.pose);
            section->read_vec3f(0, "h_size", s.extent);
        } else {
            section->read_vec3f(0, "center", s.extent);
            section->read_fp32(0, "radius", s.radius);
        }
        if (rec->failed()) return false;
        if (!out.push_back(s)) {
            log_printf("!G zone [%s]: out of memory for its shapes", zone);
            return false;
        }
    }
    return !ar.failed();
}

// The single shape of the first configurations: a sphere at the origin or a box of a full size.
bool read_old_shape(archive_stream& ar, u_vector<zone_shape>& out) {
    str_shared kind;
    float radius = 0.0f;
    vec3f size{0.0f, 0.0f, 0.0f};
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
        s.extent = size * 0.5f;
    }
    return out.push_back(s) != nullptr;
}

void write_shape(archive_stream& ar, const zone_shape& s) {
    ar.write_u32(0, "type", s.type);
    if (s.type != zone_shape_sphere) {
        ar.write_section(0, "box");
        ar.write_pose(0, "", s.pose);
        ar.write_vec3f(0, "h_size", s.extent);
    } else {
        ar.write_section(0, "sphere");
        ar.write_vec3f(0, "center", s.extent);
        ar.write_fp32(0, "radius", s.radius);
    }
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

bool cform_zone::make_form(const zone_shape* shapes, uint32_t count) {
    ref_ptr<cform_restrictor> f = cform_restrictor::create(get_self_ref(), shapes, count);
    zone_form_holder* holder = f ? new (std::nothrow) zone_form_holder(f.get()) : nullptr;
    if (!holder) {
        log_printf("!G zone [%s]: out of memory for its collision form", text(name));
        return false;
    }
    drop_form();
    form_ = f;
    controller = ref_ptr<entity_controller>(holder);
    form_->reset(world_matrix());
    form_->activate();
    return true;
}

void cform_zone::drop_form() {
    if (!form_) return;
    form_->release_form();
    form_.reset();
    release_controller();
}

void cform_zone::destroy() {
    uobject::destroy();
    drop_form();
}

bool cform_zone::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    ar.read_stringz(0, "label", label);

    u_vector<zone_shape> shapes;
    const bool shapes_ok = version >= 2 ? read_shapes(ar, shapes, text(name)) : read_old_shape(ar, shapes);
    if (!shapes_ok) {
        log_printf("!G zone [%s]: its shapes cannot be read", text(name));
        return false;
    }
    if (shapes.empty())
        drop_form();
    else if (!make_form(shapes.data(), shapes.size()))
        return false;

    bool active = false, flag1 = false;
    bool* const outs[8] = {&active, &flag1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ar.read_bool8(0, flags0_names, outs);
    zone_word = (zone_word & ~(zone_word_active | zone_word_flag1)) | (active ? zone_word_active : 0u) |
                (flag1 ? zone_word_flag1 : 0u);
    if (form_) form_->set_active(active);

    str_shared material;
    ar.read_tagged_string(0, "step_gmtrl", archive_string_kind::material, material);
    uint16_t index = g_game_mtl_library.find(material);
    if (index == game_mtl_none) {
        log_printf("!!G: Cannot find obstacle's step material [%s], default material usage..",
                   text(material));
        index = g_game_mtl_library.find(str_shared(game_mtl_library::default_material_name));
    }
    zone_word = (zone_word & ~uint32_t(zone_word_material)) | index;

    uint8_t mode = 0;
    ar.read_u8(0, "dynamic_mode", mode);
    zone_word = (zone_word & ~uint32_t(zone_word_dynamic)) | (uint32_t(mode & 3u) << zone_word_dynamic_shift);
    if (form_ && dynamic_mode() == 2) form_->set_dynamic(true);
    return !ar.failed();
}

void cform_zone::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    ar.write_stringz(0, "label", label);

    const uint32_t count = form_ ? form_->shape_count() : 0u;
    if (ref_ptr<archive_array> a = ar.open_inline_array(0, "shapes", "shape_%02d", count)) {
        for (uint32_t i = 0; i < count; ++i) {
            zone_shape s;
            form_->shape_at(i, s);
            char element[24];
            std::snprintf(element, sizeof element, "shape_%02u", i);
            ar.write_section(0, element);
            write_shape(ar, s);
        }
    }

    const bool values[8] = {(zone_word & zone_word_active) != 0, (zone_word & zone_word_flag1) != 0};
    ar.write_bool8(0, flags0_names, values);
    const game_mtl* m = g_game_mtl_library.material_at(step_material());
    ar.write_tagged_string(0, "step_gmtrl", archive_string_kind::material, m ? m->name : str_shared(""));
    ar.write_u8(0, "dynamic_mode", uint8_t(dynamic_mode()));
}

bool cform_zone::load_state(archive_stream& ar, uint16_t version) {
    if (!uobject::load_state(ar, version)) return false;
    bool written = false;
    if (!ar.read_bool(0, "cform_writed", written)) return false;
    if (!written) return true;
    if (form_) return form_->load_state(ar);
    // The save had a form that this configuration does not make: its two flags are passed over so
    // that what follows is read from its own place.
    bool skipped = false;
    return ar.read_bool(0, "is_dynamic", skipped) && ar.read_bool(0, "is_obstacle", skipped);
}

void cform_zone::save_state(archive_stream& ar) {
    uobject::save_state(ar);
    ar.write_bool(0, "cform_writed", form_.get() != nullptr);
    if (form_) form_->save_state(ar);
}

void cform_zone::update(uint32_t time, matrix& m) {
    uobject::update(time, m);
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

void cform_zone::set_attached_xform(const matrix&, uint32_t) {}

float cform_zone::get_radius() const {
    if (!form_) return 0.00001f;
    vec3f lo, hi;
    form_->local_bounds(lo, hi);
    return length(hi - (lo + hi) * 0.5f);
}

void cform_zone::after_attach_bone(uobject* parent, uint16_t bone) {
    uobject::after_attach_bone(parent, bone);
    if (!form_ || dynamic_mode() != 1) return;
    form_->set_dynamic(true);
    form_->reset(world_matrix());
}

void cform_zone::after_detach_bone(uobject* parent, uint16_t bone) {
    uobject::after_detach_bone(parent, bone);
    if (form_ && dynamic_mode() == 1) form_->set_dynamic(false);
}

void cform_zone::set_active(bool on) {
    if (!form_) return;
    if (on) on_activation(true);
    form_->set_active(on);
}

void cform_zone::copy_shapes(u_vector<zone_shape>& out) const {
    out.clear();
    const uint32_t count = form_ ? form_->shape_count() : 0u;
    if (!out.reserve_exact(count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        zone_shape s;
        if (form_->shape_at(i, s)) out.push_back(s);
    }
}

void cform_zone::update_form(bool force, bool moved) {
    if (form_ && (force || dynamic_mode() != 0)) form_->update(moved, world_matrix());
}
