// textures: the texture manager, for now its named device textures: the textures whose names start
// with '$' ("$base_rtv", "$base_dsv", ...), whose views the device sets, found by name and kept for
// the run. Loading by name, placeholders, streaming pools and the static textures come with the
// manager proper; start, release_all and purge are the device's calls into it.
//
// Threads: named() may be called from any thread (one lock).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"
#include "urender/textures/texture_aliases.h"
#include "urender/textures/texture_metadata.h"

class texture;

class textures {
  public:
    static textures& instance();
    textures() { metadata_.set_aliases(&aliases_); }
    textures(const textures&) = delete;
    textures& operator=(const textures&) = delete;

    // The texture of that name, made on first use; the manager keeps one reference, the caller
    // takes its own. Null for an empty name.
    texture* named(const char* name);
    // Device start: the metadata, aliases, pools and static textures.
    void start();
    // Device teardown: every named texture gives its views up (the objects stay, empty).
    void release_all();
    // Drops the textures only the manager still holds.
    void purge();
    uint32_t count() const { return list_.size(); }
    // The metadata of the textures by name (filled by the metadata loader; read by material keys).
    texture_metadata_table& metadata() { return metadata_; }
    // Fills the alias table from "texture_aliases" (typed data); every metadata lookup follows it.
    uint32_t load_aliases() { return aliases_.load(); }
    texture_aliases& aliases() { return aliases_; }

  private:
    spin_lock lock_;
    u_vector<texture*> list_;
    texture_aliases aliases_;
    texture_metadata_table metadata_;
};
