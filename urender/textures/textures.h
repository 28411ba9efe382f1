// textures: the texture manager. It owns the texture objects by name, the metadata table and the
// alias table, and is what a texture object asks for its metadata, its frames, its content files
// and its load. Names beginning with '$' ("$base_rtv", "$base_dsv", ...) are the device's own
// targets, bound by name and never read.
//
// The process-wide manager is instance(); a test builds its own over its own file system.
//
// Threads: find() and named() may be called from any thread (one lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/files/memory_reader.h"
#include "core/threading/spin_lock.h"
#include "urender/textures/colorgrade.h"
#include "urender/textures/texture_aliases.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/texture_pool.h"
#include "urender/textures/render_resources.h"

class texture;
class texture_environment;
class async_queue;
class io_request;
class vfs;
namespace plat::gpu {
class view;
}

class textures final : public texture_stream_queue, public resource_streamer {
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
    // Device start: the metadata, the cube files, the aliases, the named device textures and
    // colour-grade buffers, the pool slots' textures (largest classes first), the static list,
    // the placeholders, then the 64 classes.
    void start();
    // Device teardown: the named textures, placeholders and static list are released, every slot
    // is emptied with its device texture, the metadata and aliases are emptied and every texture
    // object drops its metadata (the objects stay, empty).
    void release_all();
    // Around a swap-chain resize: the targets go (and unheld objects with them), then come back
    // at the new size with the named textures bound again.
    void release_targets();
    void restore_targets();

    // The device textures with fixed names, in the order bind_named binds them.
    enum named_texture : uint32_t {
        named_lmap,
        named_skybox,
        named_skybox2,
        named_env,
        named_grd,
        named_count
    };
    static const char* named_texture_name(uint32_t i);
    plat::gpu::view* named_view(uint32_t i) const { return i < named_count ? named_[i] : nullptr; }
    // Each named texture object shows its named device texture and is marked not read from a file.
    void bind_named();

    // The ".dc" files of "content\textures\" read at start, by full path; null when absent.
    const memory_reader* cube_file(const char* path) const;
    uint32_t cube_file_count() const { return cube_files_.size(); }

    // ---- environment textures ----
    void set_environment(texture_environment* e) { environment_ = e; }
    texture_environment* environment() const { return environment_; }
    // The environment cube "$env" from "content\textures\<name>.dds".
    void load_envmap(const char* name);
    // The name the next update loads as the environment cube (a changed handle loads it).
    void request_envmap(const char* name);
    const str_shared& envmap_name() const { return envmap_current_; }
    // A new sky: "$skybox2" becomes "$skybox", the new cube streams into "$skybox2", and the sky's
    // irradiance rows come from the ".dc" of the irradiance name (the sky's own when null).
    void load_sky(const char* sky, const char* irradiance);
    // Block 1 into block 0, as the sky renderer does before it loads a new sky.
    void keep_previous_sky();
    // Blends and rotates the two skies' linear terms into block 2 from the environment's values.
    void update_sky_irradiance();
    // out[0] = in[0]; the linear terms (y, z, x) turned by m's first three columns.
    static void rotate_irradiance_row(float* out, const float (&m)[4][4], const float* in);
    // Three blocks (previous sky, current sky, result) of three rows (r, g, b) of twelve floats.
    const float* irradiance(uint32_t block, uint32_t row) const { return irradiance_[block % 3][row % 3]; }
    float ambient_intensity() const { return ambient_intensity_; }
    // The colour grade "content\cc\<name>.cc" (an empty name is "default"); the grade shown so
    // far becomes the previous one.
    void load_color_grade(const char* name);
    const str_shared& color_grade_name() const { return grade_name_; }
    // The grading volume's build (the colour-grade task's body): the two grades blended and
    // adjusted by the last scheduled inputs into the staging table, uploaded into "$grd". False
    // when the inputs and both grades are those of the last build: the volume already shows them.
    bool build_grade_volume();
    // What the colour-grade scheduling keeps: the frame last scheduled, the inputs of the next
    // build (under the lock: the build reads them on a worker), the build running.
    uint32_t grade_scheduled_frame = 0xFFFFFFFFu;
    void set_grade_inputs(const colorgrade::inputs& in) {
        lock_guard<spin_lock> g(grade_lock_);
        grade_inputs_ = in;
    }
    std::atomic<uint32_t> grade_building{0};
    // Set by the front end: stereoscopic 3D is active (the grade's colour scale is boosted).
    std::atomic<uint32_t> stereo_active{0};
    // Set by the front end: whether a start-up or cut-scene video holds the grade's build.
    bool (*video_holds_grade)() = nullptr;
    const uint8_t* color_grade(uint32_t which) const {
        return grades_ ? grades_ + which * grade_bytes : nullptr;
    }
    static constexpr uint32_t grade_bytes = 16 * 16 * 16 * 4;
    // The level's occlusion light map "<folder>level.lmap_pc" into "lmap"; returns the bytes taken.
    uint32_t load_ao_map(const char* level_folder);
    // The environment step of a frame: when the environment's counter moved, the sky terms and the
    // colour grade are made again.
    void environment_step();
    // The environment-map colour and intensity of the front end's envmap operations.
    float envmap_color[3] = {1.0f, 1.0f, 1.0f};
    float envmap_intensity = 1.0f;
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
    // A non-streamable texture's ".dds", read whole and made into its device texture by a request;
    // a missing or refused file leaves what the texture shows (its placeholder). False when the
    // name does not fit a path.
    bool load_whole_file(texture* t);
    // Queues a file request on the running I/O queue, or runs its steps at once without one.
    void submit(io_request* r);
    // A checked ".dds" as a new device texture (one reference for the caller); null, logged, when
    // the header does not match its bytes or the device refuses it. Any thread.
    static plat::gpu::view* make_dds_texture(const uint8_t* data, uint32_t size, const char* name,
                                             uint32_t* depth_word);
    // A whole-file load's end: the texture shows the new view (null: keeps what it shows) and
    // records the file's depth word and size.
    static void finish_whole_file(texture* t, plat::gpu::view* v, uint32_t depth_word, uint32_t file_size);
    void file_request_done();
    // The I/O queue the reads go through (null: the process's); reads are synchronous while it
    // does not run.
    void set_queue(async_queue* q) { queue_ = q; }
    async_queue* running_queue() const;
    uint32_t static_count() const { return statics_.size(); }
    // Gives the streamable textures a level lists ("level.textures" of the folder, which ends in a
    // backslash) their 64 x 64 image from that file, and asks `resident` (when given) for each of
    // them by part, so that a test or benchmark run has them whole first. Returns the textures
    // listed.
    uint32_t prefetch(const char* level_folder, render_resources* resident = nullptr);
    // Set while the static texture list loads: whole files may be read.
    bool static_load = false;

    // ---- made resident before a test or benchmark run (render_resources) ----
    // The priorities a resident request gives: textures asked for by part go before the rest.
    static constexpr float part_priority = 1000.0f, whole_priority = 100.0f;
    // The textures asked for climb first; the part ids say nothing more to the pools, whose
    // classes a texture climbs up to its own size.
    void stream_parts(render_resource* resource, const uint16_t* parts, uint32_t count) override;
    // Every streamable texture that has a slot and was not asked for by part.
    void stream_rest_whole(const render_resource* const* asked, uint32_t count) override;
    // One streaming step with its reads completed; true while it moved a texture up.
    bool stream_step() override;

  private:
    void create_named();
    void release_named();
    void load_cube_files();
    void stream_cube(const char* path, plat::gpu::view* target);

    spin_lock lock_;
    plat::gpu::view* named_[named_count] = {};
    struct cube_file_entry {
        str_shared path;
        ref_ptr<memory_reader> bytes;
    };
    u_vector<cube_file_entry> cube_files_; // sorted by the path's handle
    uint8_t* grades_ = nullptr; // output, previous, current, and the last build's previous and current
    colorgrade::inputs grade_built_inputs_;
    bool grade_built_ = false;
    spin_lock grade_lock_;
    colorgrade::inputs grade_inputs_;
    uint32_t grade_frame_ = 0;
    float irradiance_[3][3][12] = {};
    float ambient_intensity_ = 0.0f;
    str_shared grade_name_;
    str_shared envmap_current_, envmap_requested_;
    texture_environment* environment_ = nullptr;
    u_vector<ref_ptr<texture>> placeholders_;
    async_queue* queue_ = nullptr;
    std::atomic<int32_t> pending_files_{0};
    u_vector<texture*> list_;
    texture_aliases aliases_;
    texture_metadata_table metadata_;
    vfs* fs_ = nullptr;
    u_vector<ref_ptr<texture>> statics_;
    const uint8_t* prefetch_data_ = nullptr; // a 64 x 64 level the next streamed load takes
    texture_pool pools_[2][texture_pool::classes];
};
