// ui_material_cache: one material per pair of shader name and texture name, made on the first
// request of a pair and kept (with its reference) until the cache is cleared. Pairs are found by
// the identity of their shared strings' pool entries, so a lookup compares two pointers and
// touches no text.
//
// Threads: the thread that draws the interface.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class shader_instance;

class ui_material_cache {
  public:
    // Makes a material for a new pair: null when none can be made (then nothing is kept and the
    // next request asks again).
    using maker = shader_instance* (*)(void* user, const char* shader, const char* definition);
    // Gives back the reference a made material came with.
    using releaser = void (*)(void* user, shader_instance* material);

    ui_material_cache(maker make, releaser release, void* user)
        : make_(make), release_(release), user_(user) {}
    ~ui_material_cache() { clear(); }
    ui_material_cache(const ui_material_cache&) = delete;
    ui_material_cache& operator=(const ui_material_cache&) = delete;

    // Null for an empty name.
    shader_instance* find(const str_shared& shader, const str_shared& texture, const char* definition);
    // Drops every material, releasing the references the cache holds.
    void clear();
    uint32_t size() const { return count_; }

  private:
    struct slot {
        const char* shader = nullptr;
        const char* texture = nullptr;
        str_shared shader_name, texture_name; // keep the pool entries alive
        shader_instance* material = nullptr;
    };
    static uint32_t hash(const char* a, const char* b);
    bool grow();

    maker make_;
    releaser release_;
    void* user_;
    u_vector<slot> slots_;
    uint32_t count_ = 0;
};
