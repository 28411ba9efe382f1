#include "urender/textures/textures.h"

#include "urender/textures/texture.h"

#include <cstring>

#include "core/vfs/vfs.h"

textures& textures::instance() {
    static textures t;
    return t;
}

texture* textures::named(const char* name) {
    if (!name || !name[0]) return nullptr;
    lock_guard<spin_lock> g(lock_);
    for (texture* t : list_)
        if (std::strcmp(t->name.c_str(), name) == 0) return t;
    auto* t = new texture;
    t->name = str_shared(name);
    t->add_ref();
    if (!list_.push_back(t)) {
        t->release();
        return nullptr;
    }
    return t;
}

void textures::start() {
    load_aliases();
    metadata_.load(vfs::instance());
}

void textures::release_all() {
    lock_guard<spin_lock> g(lock_);
    metadata_.clear();
    aliases_.clear();
    for (texture* t : list_) {
        t->set_shader_view(nullptr);
        t->set_target_view(nullptr);
    }
}

void textures::purge() {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < list_.size();) {
        if (list_[i]->ref_count() == 1) {
            list_[i]->release();
            list_[i] = list_.back();
            list_.pop_back();
        } else {
            ++i;
        }
    }
}
