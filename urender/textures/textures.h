// textures: the texture manager. It owns the texture objects by name, the metadata table and the
// alias table, and is what a texture object asks for its metadata, its frames, its content files
// and its load. Names beginning with '$' ("$base_rtv", "$base_dsv", ...) are the device's own
// targets, bound by name and never read.
//
// The process-wide manager is instance(); a test builds its own over its own file system.
//
// Threads: find() and named() may be called from any thread (one lock).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/files/memory_reader.h"
#include "core/threading/spin_lock.h"
#include "urender/textures/texture_aliases.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/texture_pool.h"

class texture;
class vfs;

class textures final : public texture_stream_queue {
  public:
    static textures& instance();
    textures();
    ~textures();
    textures(const textures&) = delete;
    textures& operator=(const textures&) = delete;

    // The texture of that name, made on first use; the manager keeps one reference. The name is
    // cut to its texture part (see cut_name), lower-cased and followed through the aliases; an
    // empty name is "invalid".
    ref_ptr<texture> find(const char* name);
    // The same as a pointer for callers that keep their own reference.
    texture* named(const char* name);
    // The texture part of a name: up to the first '/', before the last '.', after the first '=',
    // before the first '*'. False when it does not fit.
    static bool cut_name(const char* name, char (&out)[260]);
    // The placeholder a texture of that metadata shows while it loads (null: none).
    texture* placeholder_for(const texture_metadata* m);
    // Device start: the aliases and the metadata.
    void start();
    // Device teardown: every texture gives its views up (the objects stay, empty); the metadata
    // and aliases are emptied.
    void release_all();
    // Drops the textures only the manager still holds.
    void purge();
    uint32_t count() const { return list_.size(); }
    // The metadata of the textures by name (read by texture objects and material keys).
    texture_metadata_table& metadata() { return metadata_; }
    // Fills the alias table from "texture_aliases" (typed data); every metadata lookup follows it.
    uint32_t load_aliases() { return aliases_.load(); }
    texture_aliases& aliases() { return aliases_; }

    // The content the textures are read from (null: the process's file system).
    void set_file_system(vfs* fs) { fs_ = fs; }
    vfs* file_system() const;
    ref_ptr<memory_reader> read_content(const char* path) const;

    // A texture object's file load: a streamable one takes the weakest 64 slot of its chain; a
    // whole file is read only while the static textures load, and refused (shown as "invalid")
    // after.
    void load_texture(texture* t);
    void empty_slot(texture_slot* s) { texture_pool::release_slot(s); }
    uint32_t slot_size(const texture_slot* s) const { return s ? uint32_t(s->size) : 0; }
    // Chain 0 BC1, 1 BC3; classes 2048, 1024, 512, 64.
    texture_pool& pool(uint32_t chain, uint32_t size_class) { return pools_[chain & 1][size_class & 3]; }
    // The streaming step of a frame: 64 into 512 in both chains, then 512 into 1024, then 1024
    // into 2048; a larger class takes only candidates above 15 while a smaller one transfers.
    // Nothing while a level or a saved game loads.
    void update();
    // Reads a promotion's level file and completes it (crunched files decoded first).
    void queue_stream(const char* path, texture_pool* upper) override;
    // Reads the static texture list ("render_static_textures" typed data) with whole files
    // allowed, keeps the textures for the run and logs their size. Returns their count.
    uint32_t load_static_textures();
    // A non-streamable texture's ".dds", read whole; a missing or refused file leaves what the
    // texture shows (its placeholder). False then.
    bool load_whole_file(texture* t);
    uint32_t static_count() const { return statics_.size(); }
    // Gives the streamable textures a level lists ("level.textures" of the folder, which ends in a
    // backslash) their 64 x 64 image from that file. Returns the textures listed.
    uint32_t prefetch(const char* level_folder);
    // Set while the static texture list loads: whole files may be read.
    bool static_load = false;

  private:
    spin_lock lock_;
    u_vector<texture*> list_;
    texture_aliases aliases_;
    texture_metadata_table metadata_;
    vfs* fs_ = nullptr;
    u_vector<ref_ptr<texture>> statics_;
    const uint8_t* prefetch_data_ = nullptr; // a 64 x 64 level the next streamed load takes
    texture_pool pools_[2][texture_pool::classes];
};
