// Writes the seed inputs of the world object state fuzz target: the saved configurations and states
// of a water zone with a box and its look, idle and half-way through a move, of a force field with
// one sphere, of a bush, of the old bush zone, of the breakable ice, of the advanced breakable, of a web,
// each behind its selector byte, whole and cut short.
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "fuzz/seed_file.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/world/world_classes.h"
#include "physics/world/forms/cform_restrictor.h"

namespace world_object_state_seeds {

std::vector<uint8_t> saved(uint8_t selector, uobject& o) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out = archive_writer_create(storage.get(), 0);
        if (!out) return {};
        o.save_config(*out);
        o.save_state(*out);
        out->finish();
    }
    std::vector<uint8_t> bytes{selector};
    bytes.insert(bytes.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return bytes;
}

// A water zone configured as the level's are: one box, then its look.
uobject* water_zone() {
    uobject* o = create_entity(make_clsid("O_WATERZONE"));
    waterzone* w = o ? uobject_cast<waterzone>(o) : nullptr;
    if (!w) return o;
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out = archive_writer_create(storage.get(), 0);
        if (!out) return o;
        o->uobject::save_config(*out);
        out->write_stringz(0, "label", "pond");
        ref_ptr<archive_array> a = out->open_inline_array(0, "shapes", "shape_%02d", 1);
        out->write_section(0, "shape_00");
        out->write_u32(0, "type", zone_shape_box);
        out->write_section(0, "box");
        out->write_pose(0, "", matrix::identity());
        out->write_vec3f(0, "h_size", vec3f{2, 0.5f, 2});
        const char* const names[8] = {"flags0", "flags0_1"};
        const bool bits[8] = {true, false};
        out->write_bool8(0, names, bits);
        out->write_tagged_string(0, "step_gmtrl", archive_string_kind::material, str_shared(""));
        out->write_u8(0, "dynamic_mode", 0);
        out->write_u8(0, "zone_type", 0);
        w->surface.color = vec4f{0.06f, 0.16f, 0.18f, 1.0f};
        w->surface.opacity_near = 0.45f;
        w->surface.density = 0.4f;
        waterzone::io_look(*out, 20, w->surface);
        out->write_tagged_string(0, "material", archive_string_kind::material, str_shared(""));
        out->finish();
    }
    ref_ptr<archive_stream> in =
        archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
    if (in) o->load_config(*in, 30);
    return o;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    register_class_families();
    bool ok = true;
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        ok = seed_file::write(dir, name, bytes) &&
             seed_file::write(dir, name + "_cut", bytes.data(), bytes.size() * 2 / 3) && ok;
    };
    if (uobject* o = water_zone()) {
        write("state_waterzone_idle", saved(0, *o));
        g_engine.timer.game_ms = 10000;
        uobject_cast<waterzone>(o)->move_by(vec3f{0, 1, 0}, 2000);
        g_engine.timer.game_ms = 11000;
        write("state_waterzone_moving", saved(0, *o));
        o->destroy();
        destroy_object(o);
    }
    if (uobject* o = create_entity(make_clsid("FORCE_FIELD"))) {
        if (force_field* f = uobject_cast<force_field>(o)) {
            f->description.params.flags = 2 | ff_active | ff_rigid;
            force_field_volume v;
            v.type = volume_sphere, v.radius = 2, v.v = {0, 1, 0};
            f->description.volumes.push_back(v);
        }
        write("state_force_field", saved(1, *o));
        destroy_object(o);
    }
    const struct {
        uint8_t selector;
        const char* cls;
        const char* seed;
    } plain[] = {{2, "BUSH", "state_bush"},
                 {3, "BUSH_ZONE", "state_bush_zone"},
                 {4, "BREAKABLE_ICE", "state_breakable_ice"},
                 {5, "BREAKABLE_ADVANCED", "state_breakable_advanced"},
                 {6, "WEB", "state_web"},
                 {7, "STRETCHY_MAN", "state_stretchy"}};
    for (const auto& p : plain)
        if (uobject* o = create_entity(make_clsid(p.cls))) {
            write(p.seed, saved(p.selector, *o));
            destroy_object(o);
        }
    return ok;
}

} // namespace world_object_state_seeds

static const seed_file::registration
    registered_seeds({"world_object_state", {"corpus folder"}, &world_object_state_seeds::write_seeds});
