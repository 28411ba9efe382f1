#include "urender/particles/particle_file_library.h"

#include <cstdio>
#include <new>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "platform/os/os_clock.h"

namespace {

void read_preset(archive_stream& s, physx_particle_preset& p) {
    s.read_bool(0, "self_collided", p.self_collided);
    s.read_fp32(0, "damping", p.damping);
    s.read_fp32(0, "friction", p.friction);
    s.read_fp32(0, "friction_static", p.friction_static);
    s.read_fp32(0, "restitution", p.restitution);
    s.read_bool(0, "apply_physx_gravity", p.apply_physx_gravity);
    s.read_bool(0, "correct_moving", p.correct_moving);
    s.read_fp32(0, "stiffness", p.stiffness);
    s.read_fp32(0, "viscosity", p.viscosity);
    s.read_fp32(0, "density", p.density);
    s.read_vec3f(0, "acceleration", p.acceleration);
    s.read_fp32(0, "rbody_coll_distance", p.rbody_coll_distance);
    s.read_fp32(0, "particle_size", p.particle_size);
}

void write_preset(archive_stream& s, const physx_particle_preset& p) {
    s.write_bool(0, "self_collided", p.self_collided);
    s.write_fp32(0, "damping", p.damping);
    s.write_fp32(0, "friction", p.friction);
    s.write_fp32(0, "friction_static", p.friction_static);
    s.write_fp32(0, "restitution", p.restitution);
    s.write_bool(0, "apply_physx_gravity", p.apply_physx_gravity);
    s.write_bool(0, "correct_moving", p.correct_moving);
    s.write_fp32(0, "stiffness", p.stiffness);
    s.write_fp32(0, "viscosity", p.viscosity);
    s.write_fp32(0, "density", p.density);
    s.write_vec3f(0, "acceleration", p.acceleration);
    s.write_fp32(0, "rbody_coll_distance", p.rbody_coll_distance);
    s.write_fp32(0, "particle_size", p.particle_size);
}

template <class List> void delete_all(List& l) {
    for (auto* r : l)
        delete static_cast<particle_library_record*>(r);
    l.free();
}

} // namespace

const char* physx_type_name(uint32_t type) {
    return particle_pool_preset_name(type);
}

const particle_effect_desc* particles_library::alternative(const particle_effect_desc& d) const {
    if (d.alternative_resolved.load(std::memory_order_acquire))
        return d.alternative.load(std::memory_order_acquire);
    const char* n = d.alternative_name.c_str();
    const particle_effect_desc* found = n && n[0] ? effect_desc(d.alternative_name) : nullptr;
    auto& slot = const_cast<particle_effect_desc&>(d);
    slot.alternative.store(found, std::memory_order_release);
    slot.alternative_resolved.store(true, std::memory_order_release);
    return found;
}

particle_file_library::particle_file_library() = default;

particle_file_library::~particle_file_library() {
    unload();
    effect_names_.free();
    modifier_names_.free();
    system_names_.free();
}

void particle_file_library::unload() {
    delete_all(effects_);
    delete_all(modifiers_);
    delete_all(systems_);
    // The names point at the records just gone: no lookup may follow an unload.
    effect_names_.clear();
    modifier_names_.clear();
    system_names_.clear();
    loaded_ = false;
}

bool particle_file_library::load() {
    const uint64_t t0 = plat::counter();
    unload();
    for (physx_particle_preset& p : presets_)
        p = physx_particle_preset{};
    ref_ptr<memory_reader> file = vfs_exists_instance() ? vfs::instance()->read_file(file_path) : nullptr;
    ref_ptr<archive_stream> ar = file ? archive_open(file) : ref_ptr<archive_stream>();
    if (!ar) {
        log_printf("! particles: cannot open %s", file_path);
        loaded_ = true;
        return true;
    }
    load(*ar);
    ar.reset();
    log_printf("* particles-metadata in %f sec",
               double(plat::counter() - t0) / double(plat::counter_frequency()));
    return true;
}

template <class R, class List>
bool particle_file_library::read_records(archive_stream& ar, const char* array, List& records,
                                         name_list& names) {
    ref_ptr<archive_array> a = ar.open_array(0, array, "rec_%04d");
    if (!a) {
        log_printf("! particles: the file holds no \"%s\"", array);
        return false;
    }
    if (!records.reserve(records.size() + a->count()) || !names.reserve(names.size() + a->count()))
        return false;
    const uint32_t mismatches = ar.key_mismatches();
    while (archive_stream* e = a->next(false)) {
        str_shared name;
        e->read_stringz(0, "name", name);
        R* r = new (std::nothrow) R();
        if (!r) return false;
        r->particle_library_record::name = name;
        const bool ok = r->load(*e) && !e->failed() && !ar.failed();
        if (!ok) {
            log_printf("! particles: %s record %u ('%s') is damaged; the rest of \"%s\" is dropped", array,
                       a->index(), name.c_str(), array);
            delete static_cast<particle_library_record*>(r);
            return false;
        }
        if (ar.key_mismatches() != mismatches)
            log_printf("! particles: %s record %u ('%s') holds other keys than it should", array, a->index(),
                       name.c_str());
        records.push_back(r);
        names.push_back(name_entry{name, r});
    }
    return !ar.failed();
}

void particle_file_library::resolve(particle_system_desc& e) {
    e.rate_anim = nullptr;
    const char* n = e.rate_anim_name.c_str();
    if (services_ && n && *n) e.rate_anim = services_->particle_color_anim(e.rate_anim_name);
    e.bind_shading(services_);
}

bool particle_file_library::load(archive_stream& ar) {
    ar.mute_failures();
    bool ok = true;
    if (ref_ptr<archive_stream> s = ar.open_section(0, "physx_type_preset")) {
        for (uint32_t t = 0; t < 6; ++t) {
            ref_ptr<archive_stream> p = s->open_section(0, physx_type_name(t));
            if (!p) break;
            physx_particle_preset got;
            read_preset(*p, got);
            if (p->failed()) break;
            presets_[t] = got;
        }
    }
    if (ar.failed()) {
        log_printf("! particles: the physics presets are damaged; defaults kept");
        ok = false;
    }
    ok = ok && read_records<particle_system_desc>(ar, "effects", effects_, effect_names_);
    ok = ok && read_records<particle_modifier_record>(ar, "modifs", modifiers_, modifier_names_);
    ok = ok && read_records<particle_effect_desc>(ar, "systems", systems_, system_names_);
    for (particle_system_desc* e : effects_)
        resolve(*e);
    log_printf("* particles- %d effects, %d systems, %d modifiers", int(effects_.size()),
               int(systems_.size()), int(modifiers_.size()));
    loaded_ = true;
    return ok;
}

void particle_file_library::save(archive_stream& ar, uint16_t effect_version) const {
    ar.write_section(0, "physx_type_preset");
    for (uint32_t t = 0; t < 6; ++t) {
        ar.write_section(0, physx_type_name(t));
        write_preset(ar, presets_[t]);
    }
    auto write = [&](const char* array, const auto& records, auto save) {
        ref_ptr<archive_array> a = ar.open_inline_array(0, array, "rec_%04d", records.size());
        for (uint32_t i = 0; a && i < records.size() && a->next(); ++i) {
            char element[16];
            std::snprintf(element, sizeof element, "rec_%04u", i);
            ar.write_section(0, element);
            ar.write_stringz(0, "name", records[i]->particle_library_record::name);
            save(*records[i]);
        }
    };
    write("effects", effects_, [&](const particle_system_desc& e) {
        e.save_version(ar, effect_version);
        e.save_actions(ar);
    });
    write("modifs", modifiers_, [&](const particle_modifier_record& m) { m.save(ar); });
    write("systems", systems_, [&](const particle_effect_desc& s) { s.save(ar); });
}

particle_library_record* particle_file_library::find(name_list& names, const str_shared& name) const {
    lock_guard<spin_lock> g(lookup_lock_);
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (!(names[i].name == name)) continue;
        // Halfway to the front: names asked for often end up near it.
        const uint32_t to = i / 2;
        if (to != i) {
            name_entry t = names[i];
            names[i] = names[to];
            names[to] = t;
        }
        return names[to].record;
    }
    return nullptr;
}

uint32_t particle_file_library::position(const name_list& names, const str_shared& name) {
    for (uint32_t i = 0; i < names.size(); ++i)
        if (names[i].name == name) return i;
    return 0xFFFFFFFFu;
}

const particle_system_desc* particle_file_library::find_effect(const str_shared& name) const {
    particle_library_record* r = find(effect_names_, name);
    return r ? r->as_effect() : nullptr;
}

const particle_effect_desc* particle_file_library::find_system(const str_shared& name) const {
    particle_library_record* r = find(system_names_, name);
    return r ? r->as_system() : nullptr;
}

const particle_modifier* particle_file_library::find_modifier(const str_shared& name) const {
    particle_library_record* r = find(modifier_names_, name);
    return r ? r->as_modifier() : nullptr;
}

bool particle_file_library::find_effect(const str_shared& name, uint32_t& flags) const {
    const particle_effect_desc* d = find_system(name);
    if (!d) return false;
    flags = d->flags;
    return true;
}

template <class R, class List>
R* particle_file_library::add(List& records, name_list& names, const str_shared& name) {
    R* r = new (std::nothrow) R();
    if (!r) return nullptr;
    r->particle_library_record::name = name;
    // In front of its older namesake, so it hides it.
    if (!records.push_back(r) || !names.insert(0, name_entry{name, r})) {
        if (records.size() && records[records.size() - 1] == r) records.pop_back();
        delete static_cast<particle_library_record*>(r);
        return nullptr;
    }
    return r;
}

particle_system_desc* particle_file_library::add_system(const str_shared& name) {
    return add<particle_system_desc>(effects_, effect_names_, name);
}

particle_effect_desc* particle_file_library::add_effect(const str_shared& name) {
    return add<particle_effect_desc>(systems_, system_names_, name);
}

particle_modifier_record* particle_file_library::add_modifier(const str_shared& name) {
    return add<particle_modifier_record>(modifiers_, modifier_names_, name);
}

particle_system_instance* particle_file_library::create_instance() const {
    auto* i = new (std::nothrow) particle_system_instance();
    if (i) ++live_;
    return i;
}

void particle_file_library::release_instance(particle_system_instance* i) const {
    if (!i) return;
    --live_;
    delete i;
}
