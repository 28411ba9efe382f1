/*
 * Builds a model from its file, ties its parts to the skeleton instance that poses them, and
 * rebuilds boxes from the bones. Loading makes the instance first, because each mesh is checked
 * against the skeleton's checksum before its parts are taken over. From then on a skinned part
 * finds the pose through its owner pointer, so code that copies or moves parts has to set that
 * pointer again. Boxes are rebuilt at once when a transform is given, or later by the bounds
 * list's jobs, which come back through refresh_bounds.
 */
#include "urender/models/skinned_model.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/vfs.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"

skinned_model::skinned_model(const skinned_model& o)
    : hierarchy_model(o), bounds_list_(o.bounds_list_), anim_(o.anim_), model_name_(o.model_name_) {
    if (o.instance_ && anim_) {
        model_creation_desc desc;
        desc.name = model_name_;
        desc.size_factor = o.size_factor;
        desc.flags = anim_flag_shared;
        // The source's instance keeps the model resource cached, so no file is needed.
        instance_ = anim_->create_instance(model_name_, nullptr, desc);
        give_controller(instance_);
    }
    // update_part_bounds reads the pose through the owner, so the copied parts have to name this
    // model and not the source.
    adopt_parts();
}

skinned_model::~skinned_model() {
    if (anim_) anim_->destroy_instance(&instance_);
}

// Each palette entry is a bone's box as three rows of four floats: the fourth column is its
// centre, the first three are its half axes. Both are carried by the bone's matrix, and the part's
// box becomes the union over the visible bones.
void skinned_part::update_part_bounds(const matrix* xform) {
    const skeleton_instance* k = owner ? owner->get_skeleton() : nullptr;
    const float* pal = palette();
    // Entry i of the palette belongs to bones[i], so the shorter of the two bounds the loop.
    const uint32_t n = palette_entries() < bones.size() ? palette_entries() : bones.size();
    if (!k || !pal) return;
    // The bones are posed under the owner's lock, on the game's thread or a worker.
    owner_lock_scope hold(k->owner_lock_word());
    float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t d = bones[i];
        if (!k->bone_visible(d)) continue;
        const matrix& m = k->bone_matrix(d);
        const float* e = pal + i * 12;
        const vec3f c = transform_point(vec3f{e[3], e[7], e[11]}, m);
        const vec3f axes[3] = {transform_dir(vec3f{e[0], e[4], e[8]}, m),
                               transform_dir(vec3f{e[1], e[5], e[9]}, m),
                               transform_dir(vec3f{e[2], e[6], e[10]}, m)};
        const float cc[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) {
            // The corner at -1 on every axis, then each doubled axis added where it lowers or raises.
            float lo = cc[a], hi = cc[a];
            // The half axes reach furthest along a world axis when their parts add up without
            // sign. With centre x 5 and axis x parts 1, -2 and 0, the box spans 5 - 3 = 2 to 5 + 3
            // = 8.
            for (const vec3f& ax : axes) {
                const float v = a == 0 ? ax.x : a == 1 ? ax.y : ax.z;
                lo -= std::fabs(v);
                hi += std::fabs(v);
            }
            mn[a] = std::fmin(mn[a], lo);
            mx[a] = std::fmax(mx[a], hi);
        }
        any = true;
    }
    // With every bone hidden the part keeps its last box; the limits still hold their inverted
    // start values and must not be stored.
    if (!any) return;
    set_box(vec4f{mn[0], mn[1], mn[2], 0}, vec4f{mx[0], mx[1], mx[2], 0});
    if (xform) static_part::update_bounds(xform);
}

void skinned_model::destroy() {
    // Read before the destructor runs, since the object is gone when its block goes back to the
    // pool chosen by this type.
    const uint8_t type = type_code();
    this->~skinned_model();
    visual_pool_release(type, this);
}

ref_ptr<visual> skinned_model::clone() {
    // The block comes from the pool of this type because destroy returns it by type. When the pool
    // gives none, the answer is an empty reference.
    void* p = visual_pool_allocate(type_code());
    return ref_ptr<visual>(p ? ::new (p) skinned_model(*this) : nullptr);
}

void skinned_model::set_instance(skeleton_instance* inst, anim_resource_manager* anim,
                                 const str_shared& model_name) {
    // The old instance goes back through the manager that made it, so this has to come before both
    // fields are overwritten. The new instance must not be the one already held.
    if (anim_) anim_->destroy_instance(&instance_);
    instance_ = inst;
    anim_ = anim;
    model_name_ = model_name;
    give_controller(inst);
}

void skinned_model::give_controller(skeleton_instance* inst) {
    // A model with motions and no animation graph plays them through a simple skeleton; one
    // without motions keeps none, so its saved state stays that of a posed model.
    if (inst && !inst->simple() && inst->motion_count() != 0) inst->create_simple_skeleton();
}

void skinned_model::swap_skeleton(visual* other) {
    const uint8_t t = other ? other->type_code() : 0xFF;
    if (t != visual_skinned && t != visual_skinned_alt && t != visual_skinned_13) return;
    skinned_model* o = static_cast<skinned_model*>(other);
    for (uint32_t i = 0; i < 2; ++i) {
        visual* mine = lod(i);
        visual* theirs = o->lod(i);
        // Both levels can be the same object; swapping it a second time would undo the first swap.
        if (mine && theirs && (i == 0 || mine != lod(0))) mine->swap_skeleton(theirs);
    }
    // Instance, manager and name move together: the destructor returns the instance to anim_, and
    // the copy constructor asks for a new one by model_name_. The parts stay where they are, so
    // their owner pointers remain right and now lead to the other pose.
    std::swap(instance_, o->instance_);
    std::swap(anim_, o->anim_);
    std::swap(model_name_, o->model_name_);
}

void skinned_model::pose_bounds(hierarchy_model& h, const matrix* xform) {
    h.unite_child_boxes(xform, [](visual& c, const matrix* x) {
        if (c.type_code() == visual_skinned_part)
            static_cast<skinned_part&>(c).update_part_bounds(x);
        else
            c.update_bounds(x);
    });
}

void skinned_model::update_bounds(const matrix* xform) {
    if (!xform && bounds_list_) {
        // The box keeps its old values until a job reaches the model, so a caller that needs it
        // now has to pass a transform.
        bounds_list_->queue(this);
        return;
    }
    pose_all(xform);
}

void skinned_model::refresh_bounds() {
    // Goes straight to the posing: update_bounds without a transform would only queue the model
    // again.
    pose_all(nullptr);
}

void skinned_model::pose_all(const matrix* xform) {
    pose_bounds(*this, xform);
    // Only the first level of detail follows: the second is drawn far off, where its old box does.
    visual* l = lod_count() ? lod(0) : nullptr;
    // A level that is this model itself has just been done. The type test comes before the cast
    // because a level may also be a visual without children; 0xFF stands for no level.
    const uint8_t t = l && l != this ? l->type_code() : 0xFF;
    if (t == visual_hierarchy || t == visual_hierarchy_lod || t == visual_skinned ||
        t == visual_skinned_alt || t == visual_skinned_13)
        pose_bounds(*static_cast<hierarchy_model*>(l), xform);
}

hierarchy_model* skinned_model::level_target(uint32_t level) {
    // Levels 1 and 2 use slots 0 and 1, so the level must not exceed 2. A slot is filled on first
    // use, and later meshes of that level join the same model; null means it could not be made.
    if (level == 0) return this;
    const uint32_t slot = level - 1;
    if (!lods_[slot]) {
        lods_[slot] = create_visual(visual_hierarchy_lod);
        if (lods_[slot]) lods_[slot]->name = name;
    }
    return static_cast<hierarchy_model*>(lods_[slot].get());
}

bool skinned_model::load_mesh(hierarchy_model* target, const char* mesh_name, memory_reader& r,
                              model_load_request& rq) {
    const model_header h = read_model_header(r);
    ref_ptr<visual> mesh = create_visual(h.type);
    uint32_t crc = 0;
    const skeleton* sk = instance_ ? instance_->get_skeleton() : nullptr;
    // The mesh's bone numbers only make sense for the skeleton it was built on, so a missing or
    // different checksum refuses the mesh before any part is taken.
    if (!r.read_chunk(mchunk_bones_crc, &crc, sizeof crc) || !sk || crc != sk->crc()) {
        debug_msg("Can't load mesh '%s' (invalid mesh bones)", mesh_name);
        return false;
    }
    if (!mesh || !mesh->load(mesh_name, r, rq)) return false;
    auto take = [&](visual* part) {
        // The owner is this model even when the target is a level of detail, because the skeleton
        // instance is held here.
        if (part->type_code() == visual_skinned_part) static_cast<skinned_part*>(part)->owner = this;
        target->add_child(part);
        if (part->box_empty()) return;
        // An empty target starts from the part's own box, so its placeholder limits don't enter
        // the union. A part spanning x 2 to 4 gives 2 to 4, and a second one spanning -1 to 3
        // widens that to -1 to 4.
        const vec4f mn = target->box_empty() ? part->box_min : target->box_min;
        const vec4f mx = target->box_empty() ? part->box_max : target->box_max;
        target->box_min = vec4f{std::fmin(mn.x, part->box_min.x), std::fmin(mn.y, part->box_min.y),
                                std::fmin(mn.z, part->box_min.z), 0};
        target->box_max = vec4f{std::fmax(mx.x, part->box_max.x), std::fmax(mx.y, part->box_max.y),
                                std::fmax(mx.z, part->box_max.z), 0};
    };
    const uint8_t t = mesh->type_code();
    // Of a hierarchy only the children are taken; the wrapper itself is not added to the target.
    if (t == visual_hierarchy || t == visual_hierarchy_lod) {
        auto* h2 = static_cast<hierarchy_model*>(mesh.get());
        for (uint32_t i = 0; i < h2->child_count(); ++i)
            take(h2->child(i));
    } else {
        take(mesh.get());
    }
    return true;
}

bool skinned_model::load(const char* load_name, memory_reader& r, model_load_request& rq) {
    const model_header h = read_model_header(r);
    // Also stored in the request, which is handed on to every mesh load. A bias of 0.25 gives a
    // factor of 0.75.
    size_factor = rq.size_factor = 1.0f - h.lod_bias;
    name = str_shared(load_name ? load_name : "");
    if (!rq.anim) {
        log_printf("! [render] skinned model '%s' without an animation manager", name.c_str());
        return false;
    }
    model_creation_desc desc;
    desc.name = rq.name.empty() ? name : rq.name;
    desc.size_factor = size_factor;
    desc.flags = anim_flag_shared;
    // The manager needs the file from its first byte, while the chunk reads below go on from here,
    // so the position is put back afterwards.
    const int32_t at = r.pos;
    r.pos = 0;
    skeleton_instance* inst = rq.anim->create_instance(desc.name, &r, desc);
    r.pos = at;
    if (!inst) return false;
    // Has to come before the meshes, whose checksum is compared with this instance's skeleton.
    // From here on the model holds the instance, and a failed load leaves its return to the
    // destructor.
    set_instance(inst, rq.anim, desc.name);
    if (rq.server) bounds_list_ = &rq.server->skinned_bounds();
    // Level-of-detail models made here start empty; the meshes fill them.
    box_min = vec4f{FLT_MAX, FLT_MAX, FLT_MAX, 0};
    box_max = vec4f{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
    char path[260];
    ref_ptr<memory_reader> lists = r.open_chunk(model_chunk_meshes);
    if (lists && lists->skip(4)) {
        // One zero-terminated string per level, each a comma-separated list of meshes. The strings
        // "body.mesh,head", "" and "far" load body and head into this model, nothing into level 1
        // and far into level 2.
        for (uint32_t level = 0; level < 3; ++level) {
            char list[260];
            const uint32_t left = uint32_t(lists->remaining());
            if (!left) break;
            const void* nul = std::memchr(lists->data + lists->pos, 0, left);
            // A list must end inside its chunk: bytes past the last terminator are not a name.
            if (!nul) {
                log_printf("! [render] skinned model '%s': mesh list not terminated", name.c_str());
                return false;
            }
            const uint32_t len = uint32_t(static_cast<const uint8_t*>(nul) - (lists->data + lists->pos));
            // The terminator needs a place too, so 259 characters is the longest list taken.
            if (len >= sizeof list) {
                log_printf("! [render] skinned model '%s': mesh list too long", name.c_str());
                return false;
            }
            lists->read_cstring(list, sizeof list);
            // An empty list still uses up its level, but makes no model for it.
            if (!list[0]) continue;
            hierarchy_model* target = level_target(level);
            if (!target) return false;
            for (char* entry = list; entry && *entry;) {
                // The comma is cut first, so that the search for the last dot stays inside this
                // entry: in "a,b.mesh" it would otherwise find the dot of the second name. A
                // trailing comma leaves an empty entry, which ends the loop.
                char* comma = std::strchr(entry, ',');
                if (comma) *comma = 0;
                if (char* dot = std::strrchr(entry, '.')) *dot = 0;
                const int n = std::snprintf(path, sizeof path, "content\\meshes\\%s.mesh", entry);
                ref_ptr<memory_reader> mesh_file;
                if (n > 0 && n < int(sizeof path) && rq.server && rq.server->files())
                    mesh_file = rq.server->files()->read_file(path);
                // One missing mesh fails the whole load, as does one that load_mesh refuses.
                if (!mesh_file) {
                    log_printf("!G Can't find mesh file '%s'.", path);
                    return false;
                }
                if (!load_mesh(target, entry, *mesh_file, rq)) return false;
                entry = comma ? comma + 1 : nullptr;
            }
            // This model's own box is set once after both branches, so only a level of detail is
            // finished here.
            if (target != this) {
                target->set_box(target->box_min, target->box_max);
                target->normalise_lods(true);
            }
        }
    } else if (ref_ptr<memory_reader> embedded = r.open_chunk(mchunk_meshes)) {
        // Here the chunk numbers give the level and the mesh, both counted from 0, and the first
        // number not found ends its loop. Unlike an empty list above, a missing level therefore
        // also ends the levels after it.
        for (uint32_t level = 0; level < 3; ++level) {
            ref_ptr<memory_reader> lv = embedded->open_chunk(level);
            if (!lv) break;
            hierarchy_model* target = level_target(level);
            if (!target) return false;
            for (uint32_t m = 0;; ++m) {
                ref_ptr<memory_reader> mesh = lv->open_chunk(m);
                if (!mesh) break;
                // An embedded mesh has no file name, so it is named by its place: the first mesh
                // of level 1 in "hero" becomes "hero:l1:m0".
                const int n = std::snprintf(path, sizeof path, "%s:l%u:m%u", desc.name.c_str(), level, m);
                if (n < 0 || n >= int(sizeof path)) {
                    log_printf("! [render] skinned model '%s': mesh name too long", name.c_str());
                    return false;
                }
                if (!load_mesh(target, path, *mesh, rq)) return false;
            }
            if (target != this) target->set_box(target->box_min, target->box_max);
        }
    }
    // Without a single part box the limits are still inverted and are not passed on.
    if (!box_empty()) set_box(box_min, box_max);
    normalise_lods(true);
    return true;
}

// Walks the direct children of this model and of its levels of detail. Parts of a level are
// pointed here as well, not at the level that holds them.
void skinned_model::adopt_parts() {
    auto adopt = [this](hierarchy_model* h) {
        for (uint32_t i = 0; i < h->child_count(); ++i) {
            visual* c = h->child(i);
            if (c && c->type_code() == visual_skinned_part) static_cast<skinned_part*>(c)->owner = this;
        }
    };
    adopt(this);
    for (uint32_t i = 0; i < 2; ++i) {
        visual* l = lod(i);
        const uint8_t t = l ? l->type_code() : 0xFF;
        if (t == visual_hierarchy || t == visual_hierarchy_lod || t == visual_skinned ||
            t == visual_skinned_alt || t == visual_skinned_13)
            adopt(static_cast<hierarchy_model*>(l));
    }
}

bool skinned_model::bone_shown(uint16_t bone) const {
    return instance_ && instance_->bone_visible(bone);
}

// Makes the model and its instance but loads no meshes; that is left to load. "hero@red" reads
// "content\meshes\hero.model", while the model keeps the full "hero@red" as its name.
render_model* skinned_model::create(const char* reference, vfs* fs, anim_resource_manager* anim,
                                    skinned_bounds_list* bounds) {
    const char* at = std::strchr(reference, '@');
    const std::string base = at ? std::string(reference, size_t(at - reference)) : std::string(reference);
    ref_ptr<memory_reader> file;
    if (fs && anim && !base.empty()) {
        char path[260];
        std::snprintf(path, sizeof path, "%s%s%s", "content\\meshes\\", base.c_str(), ".model");
        file = fs->read_file(path);
    }
    // The header's second byte is the model type.
    ref_ptr<memory_reader> header = file ? file->open_chunk(model_chunk_header) : ref_ptr<memory_reader>();
    // Without a file or a full header the type is 0, which leads to a plain model.
    const uint8_t type = header && header->size >= 2 ? header->data[1] : 0;
    const bool skinned = type == model_type_skinned || type == model_type_skinned_alt;
    render_model* out = nullptr;
    if (skinned) {
        file->pos = 0;
        model_creation_desc desc;
        desc.name = str_shared(base.c_str());
        desc.size_factor = 1.0f - read_model_header(*file).lod_bias;
        desc.flags = anim_flag_shared;
        // Reading the header moved the position, and the manager has to start at the first byte
        // again.
        file->pos = 0;
        if (skeleton_instance* inst = anim->create_instance(desc.name, file.get(), desc)) {
            // Uncounted, as the caller's first reference expects.
            void* p = visual_pool_allocate(type);
            if (!p) {
                // No model holds the instance yet, so it is handed back here. This case answers
                // null and does not fall back to a plain model.
                anim->destroy_instance(&inst);
                return nullptr;
            }
            skinned_model* m = ::new (p) skinned_model;
            // Must be the type the block was allocated for, because destroy picks the pool by it.
            m->type_word = type;
            m->set_instance(inst, anim, desc.name);
            m->bounds_list_ = bounds;
            m->size_factor = desc.size_factor;
            out = m;
        }
    }
    // Reached without a file, for a type that is not skinned, or when the manager made no
    // instance.
    if (!out) out = new (std::nothrow) render_model;
    if (out) out->name = str_shared(reference);
    if (out && file) read_physics_model_names(*file, base.c_str(), out->physics_names);
    return out;
}
