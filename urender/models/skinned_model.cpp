#include "urender/models/skinned_model.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"

skinned_model::~skinned_model() {
    if (anim_) anim_->destroy_instance(&instance_);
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
            skinned_model* m = new (std::nothrow) skinned_model;
            if (!m) {
                anim->destroy_instance(&inst);
                return nullptr;
            }
            m->instance_ = inst;
            m->anim_ = anim;
            out = m;
        }
    }
    if (!out) out = new (std::nothrow) render_model;
    if (out) out->name = str_shared(reference);
    return out;
}
