#include "urender/textures/textures.h"

#include <cstring>

#include "core/vfs/vfs.h"
#include "urender/textures/texture.h"

textures& textures::instance() {
    static textures t;
    return t;
}

textures::~textures() {
    for (texture* t : list_)
        t->release();
    list_.free();
}

ref_ptr<texture> textures::find(const char* name) {
    return ref_ptr<texture>(named(name));
}

texture* textures::named(const char* name) {
    const str_shared key = texture_name_key(name);
    if (key.is_null()) return nullptr;
    texture* t = nullptr;
    {
        lock_guard<spin_lock> g(lock_);
        for (texture* e : list_)
            if (e->name() == key) return e;
        t = new texture(this, key.c_str());
        t->add_ref();
        if (!list_.push_back(t)) {
            t->release();
            return nullptr;
        }
    }
    // The first load may ask for further textures (animation frames), so it runs unlocked.
    t->created();
    return t;
}

void textures::start() {
    load_aliases();
    metadata_.load(file_system());
}

void textures::release_all() {
    lock_guard<spin_lock> g(lock_);
    for (texture* t : list_) {
        t->set_shader_view(nullptr);
        t->set_target_view(nullptr);
    }
    metadata_.clear();
    aliases_.clear();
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

vfs* textures::file_system() const {
    return fs_ ? fs_ : vfs::instance();
}

ref_ptr<memory_reader> textures::read_content(const char* path) const {
    vfs* fs = file_system();
    return fs ? fs->read_file(path) : ref_ptr<memory_reader>();
}

void textures::load_texture(texture* t) {
    (void)t;
}

void textures::empty_slot(texture_slot* s) {
    if (s) s->owner = nullptr;
}
