#include "urender/models/skinned_model.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"

skinned_model::skinned_model(const skinned_model& o)
    : hierarchy_model(o), anim_(o.anim_), model_name_(o.model_name_) {
    if (o.instance_ && anim_) {
        model_creation_desc desc;
        desc.name = model_name_;
        desc.flags = anim_flag_shared;
        // The source's instance keeps the model resource cached, so no file is needed.
        instance_ = anim_->create_instance(model_name_, nullptr, desc);
    }
    adopt_parts();
}

skinned_model::~skinned_model() {
    if (anim_) anim_->destroy_instance(&instance_);
}

void skinned_model::destroy() {
    const uint8_t type = type_code();
    this->~skinned_model();
    visual_pool_release(type, this);
}

ref_ptr<visual> skinned_model::clone() {
    void* p = visual_pool_allocate(type_code());
    return ref_ptr<visual>(p ? ::new (p) skinned_model(*this) : nullptr);
}

void skinned_model::set_instance(skeleton_instance* inst, anim_resource_manager* anim,
                                 const str_shared& model_name) {
    if (anim_) anim_->destroy_instance(&instance_);
    instance_ = inst;
    anim_ = anim;
    model_name_ = model_name;
}

void skinned_model::swap_skeleton(visual* other) {
    const uint8_t t = other ? other->type_code() : 0xFF;
    if (t != visual_skinned && t != visual_skinned_alt && t != visual_skinned_13) return;
    skinned_model* o = static_cast<skinned_model*>(other);
    for (uint32_t i = 0; i < 2; ++i) {
        visual* mine = lod(i);
        visual* theirs = o->lod(i);
        if (mine && theirs && (i == 0 || mine != lod(0))) mine->swap_skeleton(theirs);
    }
    std::swap(instance_, o->instance_);
    std::swap(anim_, o->anim_);
    std::swap(model_name_, o->model_name_);
}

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

render_model* skinned_model::create(const char* reference, vfs* fs, anim_resource_manager* anim) {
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
    const uint8_t type = header && header->size >= 2 ? header->data[1] : 0;
    const bool skinned = type == model_type_skinned || type == model_type_skinned_alt;
    render_model* out = nullptr;
    if (skinned) {
        model_creation_desc desc;
        desc.name = str_shared(base.c_str());
        desc.flags = anim_flag_shared;
        file->pos = 0;
        if (skeleton_instance* inst = anim->create_instance(desc.name, file.get(), desc)) {
            // Uncounted, as the caller's first reference expects.
            void* p = visual_pool_allocate(type);
            if (!p) {
                anim->destroy_instance(&inst);
                return nullptr;
            }
            skinned_model* m = ::new (p) skinned_model;
            m->type_word = type;
            m->set_instance(inst, anim, desc.name);
            out = m;
        }
    }
    if (!out) out = new (std::nothrow) render_model;
    if (out) out->name = str_shared(reference);
    return out;
}
