// The environment textures of the texture manager: the reflection cube, the two sky cubes and the
// sky's irradiance terms, the colour grades and the level's occlusion light map.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/delegate/delegate.h"
#include "core/files/raw_file.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_environment.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_requests.h"
#include "urender/textures/textures.h"
#include "urender/textures/view_hold.h"

namespace {

constexpr const char* textures_folder = "content\\textures\\";
constexpr const char* grades_folder = "content\\cc\\";

// The light map arrives in pieces; each goes in at the running offset.
struct light_map_reader {
    plat::gpu::view* view;
    uint32_t offset = 0;
    static bool take(void* self, uint8_t** piece, uint32_t length) {
        auto* r = static_cast<light_map_reader*>(self);
        const uint32_t n = render_device().upload_texture_part(r->view, 0, 0, *piece, length, r->offset);
        r->offset += n;
        return n == length; // the level is full
    }
};

} // namespace

void textures::stream_cube(const char* path, plat::gpu::view* target) {
    if (target) submit(new cube_stream_request(this, path, target));
}

void textures::load_envmap(const char* name) {
    if (!name || !name[0]) {
        log_printf("!A Invalid or empty envmap assigned: '%s'", name ? name : "");
        return;
    }
    log_printf("* loading envmap: %s%s", textures_folder, name);
    char path[300];
    if (std::snprintf(path, sizeof(path), "%s%s.dds", textures_folder, name) >= int(sizeof(path))) return;
    stream_cube(path, named_[named_env]);
}

void textures::request_envmap(const char* name) {
    envmap_requested_ = str_shared(name);
}

void textures::keep_previous_sky() {
    std::memcpy(irradiance_[0], irradiance_[1], sizeof irradiance_[1]);
}

void textures::load_sky(const char* sky, const char* irradiance) {
    if (!sky) sky = "";
    log_printf("* loading skybox + env + spec: %s%s", textures_folder, sky);
    plat::gpu::view* const was = named_[named_skybox];
    named_[named_skybox] = named_[named_skybox2];
    named_[named_skybox2] = was;
    char path[300];
    if (!(environment_ && environment_->sky_stream_skipped()) &&
        std::snprintf(path, sizeof(path), "%s%s.dds", textures_folder, sky) < int(sizeof(path)))
        stream_cube(path, named_[named_skybox2]);
    if (ref_ptr<texture> t = find("$skybox2")) t->set_shader_view(named_[named_skybox2]);
    if (ref_ptr<texture> t = find("$skybox"))
        t->set_shader_view(named_[named_skybox] ? named_[named_skybox] : named_[named_skybox2]);
    std::memset(irradiance_[1], 0, sizeof irradiance_[1]);
    std::memset(irradiance_[2], 0, sizeof irradiance_[2]);
    const char* terms = irradiance ? irradiance : sky;
    if (std::snprintf(path, sizeof(path), "%s%s.dc", textures_folder, terms) >= int(sizeof(path))) return;
    const memory_reader* dc = cube_file(path);
    // Three rows of nine coefficients; a short file leaves the terms cleared.
    if (!dc || dc->size < 3 * 9 * 4) {
        log_printf("! [render] sky irradiance '%s' is missing or short; the sky gives no light", path);
        return;
    }
    for (uint32_t row = 0; row < 3; ++row)
        std::memcpy(irradiance_[1][row], dc->data + row * 9 * 4, 9 * 4);
}

void textures::rotate_irradiance_row(float* out, const float (&m)[4][4], const float* in) {
    float w[3];
    for (uint32_t c = 0; c < 3; ++c)
        w[c] = in[1] * m[1][c] + in[2] * m[2][c] + in[3] * m[0][c];
    out[0] = in[0];
    out[1] = w[1];
    out[2] = w[2];
    out[3] = w[0];
}

void textures::update_sky_irradiance() {
    texture_environment_values e;
    if (!environment_ || !environment_->environment_values(&e)) return;
    const float c = std::cos(e.sky_rotation), s = std::sin(e.sky_rotation);
    float m[4][4];
    for (uint32_t k = 0; k < 4; ++k) {
        m[0][k] = c * e.view[0][k] - s * e.view[2][k];
        m[1][k] = e.view[1][k];
        m[2][k] = s * e.view[0][k] + c * e.view[2][k];
        m[3][k] = e.view[3][k];
    }
    float r[2][3][4];
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t k = 0; k < 3; ++k)
            rotate_irradiance_row(r[b][k], m, irradiance_[b][k]);
    const float* colour = e.use_ambient_a ? e.ambient_a : e.ambient_b;
    for (uint32_t k = 0; k < 3; ++k) {
        const float scale = (colour[k] + 0.00001f) * r_lumscale_ao;
        for (uint32_t j = 0; j < 4; ++j)
            irradiance_[2][k][j] = scale * (r[0][k][j] + (r[1][k][j] - r[0][k][j]) * e.sky_blend);
    }
    ambient_intensity_ = e.ambient;
}

void textures::load_color_grade(const char* name) {
    if (!name || !name[0]) name = "default";
    grade_name_ = str_shared(name);
    log_printf("* loading colorgrade: %s%s", grades_folder, name);
    if (!grades_) return;
    uint8_t* previous = grades_ + grade_bytes;
    uint8_t* current = grades_ + 2 * grade_bytes;
    // The grade shown so far becomes the previous one; the current buffer takes the file, which
    // leaves it as it is when the file is missing. A build on a worker reads both under the lock.
    {
        lock_guard<spin_lock> g(grade_lock_);
        std::memcpy(previous, current, grade_bytes);
    }
    char path[300];
    if (std::snprintf(path, sizeof(path), "%s%s.cc", grades_folder, name) >= int(sizeof(path))) return;
    submit(new file_copy_request(this, path, current, grade_bytes, true, &grade_lock_));
}

bool textures::build_grade_volume() {
    if (!grades_) return false;
    colorgrade::inputs in;
    // The grades (previous and current side by side) and the inputs the volume was built from.
    const uint8_t* sources = grades_ + grade_bytes;
    uint8_t* built = grades_ + 3 * grade_bytes;
    {
        // A grade file lands in the current table from the I/O thread and a load moves it to the
        // previous one: the build takes both whole under the lock and works on its own copy.
        lock_guard<spin_lock> g(grade_lock_);
        in = grade_inputs_;
        // Most frames change nothing; an upload from this worker would take the device's context
        // from the backend's thread, which makes the driver finish the frames queued on it.
        if (grade_built_ && in == grade_built_inputs_ && std::memcmp(built, sources, 2 * grade_bytes) == 0)
            return false;
        std::memcpy(built, sources, 2 * grade_bytes);
    }
    grade_built_inputs_ = in;
    grade_built_ = true;
    colorgrade::build_table(built, built + grade_bytes, in, grades_);
    if (named_[named_grd]) render_device().update_texture_level(named_[named_grd], 0, 0, grades_);
    return true;
}

uint32_t textures::load_ao_map(const char* level_folder) {
    char path[300];
    if (!level_folder ||
        std::snprintf(path, sizeof(path), "%slevel.lmap_pc", level_folder) >= int(sizeof(path)))
        return 0;
    log_printf("* loading ao-lmap: %s", path);
    vfs* fs = file_system();
    if (!fs || !named_[named_lmap]) return 0;
    light_map_reader r{named_[named_lmap]};
    fs->read_with_callback(path, delegate(&r, reinterpret_cast<void*>(&light_map_reader::take)));
    // A short file still shows what it held; the rest keeps the last map's bytes.
    if (r.offset && r.offset < 4096u * 4096u) render_device().commit_texture_part(named_[named_lmap], 0, 0);
    return r.offset;
}

void textures::environment_step() {
    const uint32_t state = render_engine_state();
    if (state == 8 || state == 2) {
        texture_environment_values e;
        if (environment_ && environment_->environment_values(&e)) {
            colorgrade::inputs in;
            in.blend = e.grade_blend;
            for (uint32_t k = 0; k < 3; ++k) {
                in.additive[k] = e.additive_colour[k];
                in.weights[k] = e.luminance_weights[k];
                in.scale[k] = e.colour_scale[k];
            }
            in.desaturation = e.desaturation;
            in.stereo = stereo_active.load(std::memory_order_relaxed) != 0;
            colorgrade::schedule s;
            s.frame = ++grade_frame_;
            s.video_holds = video_holds_grade && video_holds_grade();
            colorgrade::schedule_build(*this, s, in);
        }
    }
    if (g_engine_flags & engine_flag_loading) return;
    if (envmap_requested_ != envmap_current_) {
        envmap_current_ = envmap_requested_;
        load_envmap(envmap_current_.c_str());
    }
}
