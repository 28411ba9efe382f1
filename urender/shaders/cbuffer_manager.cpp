/*
 * Keeps the shaders' constants in one CPU-side run of 16-byte rows, shadow_, and copies changed
 * stretches of it into the GPU's constant buffers. start lays the rows out from the two tables
 * below, creates one device buffer per table entry, binds them to the shader stages and makes the
 * samplers. locations_ maps a shared constant's number to its buffer and row, dirty_ has one bit
 * for each buffer to send, and raise_written_end notes how far a write reached. upload consumes
 * the last two and clears them. bind_into gives the same device buffers to an effect by name, and
 * reset empties the layout, after which start has to run again.
 */
#include "urender/shaders/cbuffer_manager.h"

#include "core/log/log.h"
#include "platform/gpu/fx.h"
#include "platform/gpu/gpu.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace gpu = plat::gpu;

namespace {

struct member_def {
    const char* name;
    uint32_t rows;
};
struct buffer_def {
    const char* name;
    // Unused slots keep a null name, which define_builtin skips. cb_misc_0 fills all twelve, so a
    // thirteenth member there needs a larger array.
    member_def members[12];
};
// The engine's buffers in register order; each member with its rows (16 bytes each).
const buffer_def builtin_buffers[] = {
    {"cb_main_matrices0", {{"m_W", 3}, {"m_iW", 3}, {"m_WV", 3}, {"m_WVP", 4}}},
    {"cb_main_matrices1", {{"m_V", 3}, {"m_iV", 3}, {"m_P", 4}, {"m_iP", 4}, {"m_VP", 4}, {"m_iVP", 4}}},
    {"cb_screen",
     {{"rtdim", 1}, {"depth_xform", 1}, {"envmap_color", 1}, {"sph_r", 3}, {"sph_g", 3}, {"sph_b", 3}}},
    {"cb_misc_0",
     {{"fog_color", 1},
      {"fog_height", 1},
      {"sky_color", 1},
      {"clouds_dir", 1},
      {"ambient", 1},
      {"pp_dof", 1},
      {"pp_gasmask", 1},
      {"pp_gasmask_c", 1},
      {"g_color", 1},
      {"m_screen", 4},
      {"ddof_params", 1},
      {"gi_bbox", 3}}},
    {"cb_misc_1", {{"eye_position", 1}, {"timers", 1}, {"clipplanes", 6}}},
    {"cb_surface", {{"fade_params", 1}, {"surf_params", 1}, {"surf_color", 1}, {"surf_scale", 1}}},
    {"cb_sun",
     {{"sun_direction", 1},
      {"sun_position", 1},
      {"sun_color", 1},
      {"sun_shadow_near", 4},
      {"sun_shadow_mid", 4},
      {"sun_shadow_far", 4},
      {"lshafts_color", 4}}},
    {"cb_mblur", {{"mblur_current", 4}, {"mblur_previous", 4}, {"mblur_blur", 1}}},
    {"cb_bones", {{"sbones_istep", 1}, {"sbones_array", 240}}},
    {"cb_water",
     {{"water_color", 1},
      {"water_blend", 1},
      {"water_transition", 1},
      {"water_move", 1},
      {"water_filter", 1},
      {"water_ssrefl", 4}}},
    {"cb_particles",
     {{"particles_T", 1},
      {"particles_R", 1},
      {"particles_U", 1},
      {"particles_params", 1},
      {"particles_flags", 1},
      {"particles_vel_scale", 1},
      {"particles_angle", 1}}},
    {"cb_instance", {{"entity_instance", 1}, {"sbody_params", 1}}},
    {"cb_light",
     {{"Ldynamic_pos", 1},
      {"Ldynamic_color", 1},
      {"Ldynamic_params", 1},
      {"m_shadow", 4},
      {"m_lmap", 1},
      {"light_xform_inv", 4},
      {"eye_pos_lxfi", 1},
      {"Ldynamic_triC", 3}}},
    {"cb_bones_prev", {{"prev_xform", 3}, {"sbones_array_prev", 240}}},
};

// The shared constant numbers, in the order of the number table (21 and 22 come before 20).
struct shared_def {
    const char* name;
    uint32_t number;
};
// Each name must also be a member in builtin_buffers, because define_builtin looks its location up
// by name. The number is stored in the entry, so the order of the entries does not affect the
// result.
const shared_def shared_constants[] = {
    {"fade_params", 0},
    {"fog_color", 1},
    {"fog_height", 2},
    {"envmap_color", 3},
    {"sph_r", 4},
    {"sph_g", 5},
    {"sph_b", 6},
    {"sky_color", 7},
    {"clouds_dir", 8},
    {"ambient", 9},
    {"timers", 10},
    {"eye_position", 11},
    {"depth_xform", 12},
    {"m_screen", 13},
    {"rtdim", 14},
    {"entity_instance", 15},
    {"sbones_array", 16},
    {"sbones_istep", 17},
    {"clipplanes", 18},
    {"pp_dof", 19},
    {"pp_gasmask", 21},
    {"pp_gasmask_c", 22},
    {"g_color", 20},
    {"mblur_current", 23},
    {"mblur_previous", 24},
    {"mblur_blur", 25},
    {"sun_position", 26},
    {"sun_direction", 27},
    {"sun_color", 28},
    {"sun_shadow_near", 29},
    {"sun_shadow_mid", 30},
    {"sun_shadow_far", 31},
    {"gi_bbox", 32},
    {"Ldynamic_pos", 33},
    {"Ldynamic_color", 34},
    {"Ldynamic_params", 35},
    {"Ldynamic_triC", 36},
    {"m_shadow", 37},
    {"m_lmap", 38},
    {"light_xform_inv", 39},
    {"eye_pos_lxfi", 40},
    {"water_color", 41},
    {"water_blend", 42},
    {"water_transition", 43},
    {"water_move", 44},
    {"water_filter", 45},
    {"water_ssrefl", 46},
    {"sbones_array_prev", 47},
    {"prev_xform", 48},
    {"ddof_params", 49},
    {"lshafts_color", 50},
    {"surf_scale", 51},
    {"sbody_params", 52},
    {"particles_T", 53},
    {"particles_R", 54},
    {"particles_U", 55},
    {"particles_params", 56},
    {"particles_flags", 57},
    {"particles_vel_scale", 58},
    {"particles_angle", 59},
};
// Checks the count only; a number used twice or left out would still compile.
static_assert(sizeof shared_constants / sizeof shared_constants[0] == 60);

} // namespace

// The one manager is built at the first call, and the language makes that first call thread-safe.
cbuffer_manager& cbuffer_manager::instance() {
    static cbuffer_manager m;
    return m;
}

void cbuffer_manager::set_location(uint32_t number, uint32_t buffer, uint32_t first_row, uint32_t rows) {
    // Only the low eight bits of the number count, so 256 would land on entry 0.
    locations_[number & 0xffu] = make_location(buffer, first_row);
    set_row_size(first_row, rows);
}

void cbuffer_manager::set_row_size(uint32_t row, uint32_t rows) {
    // The size is kept at the member's first row and in one byte. The largest built-in member, a
    // bone array of 240 rows, still fits; more than 255 would be cut off.
    if (row < shadow_rows) row_sizes_[row] = uint8_t(rows);
}

void cbuffer_manager::set_buffer(uint32_t index, uint32_t first_row, uint32_t rows) {
    if (index >= max_buffers) return;
    first_row_[index] = first_row;
    rows_[index] = rows;
}

// Notes in written_end_ the end of a write, one past its last row, for upload to use. With the
// built-in layout cb_bones starts at row 104 and its bone array at 105. Writing 30 bone rows ends
// at 135, past the array's start, so the end stays there. Writing only sbones_istep ends at 105,
// so it is widened to the buffer's end at row 345.
void cbuffer_manager::raise_written_end(uint32_t buffer, const vec4f* end) {
    const uint32_t b = buffer % max_buffers;
    const vec4f*& e = written_end_[b];
    // The upload discards the device buffer's old contents, so rows past a write go unsent only
    // where no shader reads them: the bones past those the drawn mesh uses. Any other write sends
    // the whole buffer (its other members may have been written frames before).
    const uint32_t first = first_row_[b], last = first_row_[b] + rows_[b];
    if (end > &shadow_[0] && end <= &shadow_[0] + shadow_rows) {
        const uint32_t end_row = uint32_t(end - &shadow_[0]);
        const bool in_buffer = end_row > first && end_row < last;
        if (in_buffer && !(unread_tail_[b] && end_row > unread_tail_[b])) end = &shadow_[last];
    }
    // Keeps the furthest end since the last upload, so a short write after a long one does not cut
    // the long one off.
    if (!e || end > e) e = end;
}

void cbuffer_manager::set_device_buffer(uint32_t index, plat::gpu::buffer* b) {
    if (index >= max_buffers) return;
    // The new reference is taken before the old one is dropped, so passing the buffer already held
    // cannot destroy it. The caller keeps its own reference.
    if (b) b->add_ref();
    if (device_[index]) device_[index]->release();
    device_[index] = b;
}

// Buffers that the effect does not declare are passed over. The result is the number the effect
// accepted, so 0 can simply mean that it uses none of them.
uint32_t cbuffer_manager::bind_into(plat::gpu::fx_effect* effect) {
    if (!effect) return 0;
    lock_guard<named_lock> g(lock_);
    uint32_t given = 0;
    for (uint32_t i = 0; i < buffer_count_ && i < max_buffers; ++i)
        if (device_[i] && effect->has_constant_buffer(buffer_names_[i]) &&
            effect->set_constant_buffer(buffer_names_[i], device_[i]))
            ++given;
    return given;
}

// Sends each marked buffer that has a device buffer and leaves in uploaded_ the bytes sent, 0 for
// those not sent in this call.
void cbuffer_manager::upload(plat::gpu::context* ctx) {
    for (uint32_t i = 0; i < max_buffers; ++i) {
        uploaded_[i] = 0;
        if (!(dirty_ & (1u << i)) || !device_[i] || !ctx) continue;
        const uint32_t first = first_row_[i] < shadow_rows ? first_row_[i] : 0;
        // Starts from the whole buffer and shrinks to the noted end if that lies inside it. After
        // 30 bone rows, cb_bones sends rows 104 to 134: 31 rows, or 496 bytes, instead of 3856.
        uint32_t rows = rows_[i];
        // A multi-row write (the bones actually used) sends only the rows up to its end.
        if (written_end_[i] && written_end_[i] > &shadow_[first] && written_end_[i] <= &shadow_[first] + rows)
            rows = uint32_t(written_end_[i] - &shadow_[first]);
        if (first + rows > shadow_rows) rows = shadow_rows - first;
        // Never copies more than the device buffer holds, which matters for one handed in through
        // set_device_buffer with a size of its own.
        const uint32_t bytes = device_[i]->desc.bytes < rows * 16 ? device_[i]->desc.bytes : rows * 16;
        if (!bytes) continue;
        if (device_[i]->desc.use == gpu::usage::dynamic) {
            gpu::mapped m;
            // Discarding gives new memory with undefined contents, so whatever lies past the
            // copied bytes is lost. That is why raise_written_end widens ordinary writes to the
            // whole buffer.
            if (!ctx->map(device_[i], 0, gpu::map_type::write_discard, &m)) continue;
            std::memcpy(m.data, &shadow_[first], bytes);
            ctx->unmap(device_[i], 0);
        } else {
            // start makes only dynamic buffers; this branch serves buffers of another usage that
            // were set from outside.
            const gpu::box b{0, 0, 0, bytes, 1, 1};
            ctx->update_subresource(device_[i], 0, &b, &shadow_[first], bytes, bytes);
        }
        uploaded_[i] = bytes;
    }
    dirty_ = 0;
    for (const vec4f*& e : written_end_)
        e = nullptr;
}

void cbuffer_manager::define_buffer(const char* name) {
    if (buffer_count_ >= max_buffers) return;
    std::snprintf(buffer_names_[buffer_count_], sizeof buffer_names_[0], "%s", name);
    // Buffers follow one another without gaps: each starts at the row where the previous one
    // ended.
    first_row_[buffer_count_] = next_row_;
    rows_[buffer_count_] = 0;
    ++buffer_count_;
}

void cbuffer_manager::define_member(const char* name, uint32_t rows) {
    if (buffer_count_ == 0) return;
    if (member_count_ < max_members) {
        member& m = members_[member_count_++];
        std::snprintf(m.name, sizeof m.name, "%s", name);
        m.location = make_location(buffer_count_ - 1, next_row_);
        set_row_size(next_row_, rows);
    }
    // The row counter advances even when the member table is full, so later members keep their
    // proper rows and only the lookup by name is lost.
    next_row_ += rows;
}

void cbuffer_manager::finish_buffer() {
    if (buffer_count_ == 0) return;
    const uint32_t b = buffer_count_ - 1;
    // The row count is known only here, after the last member; until then it is 0. start sizes the
    // device buffer from it: cb_bones has 1 + 240 rows, 3856 bytes.
    rows_[b] = next_row_ - first_row_[b];
}

// Builds the layout from nothing, so it can run again. The buffers must be complete before the
// numbers are resolved, since member_location searches the members just defined. Numbers outside
// the shared table keep the location they had.
void cbuffer_manager::define_builtin() {
    buffer_count_ = member_count_ = next_row_ = 0;
    for (const buffer_def& b : builtin_buffers) {
        define_buffer(b.name);
        for (const member_def& m : b.members)
            if (m.name) define_member(m.name, m.rows);
        finish_buffer();
    }
    for (const shared_def& s : shared_constants)
        locations_[s.number] = member_location(s.name);
    // A location holds the buffer in its upper 16 bits and the row in its lower 16. For
    // sbones_array that is buffer 8, row 105, and the row becomes the point past which a write may
    // be sent short.
    for (const char* bones : {"sbones_array", "sbones_array_prev"})
        if (const uint32_t at = member_location(bones)) unread_tail_[(at >> 16) % max_buffers] = at & 0xffffu;
}

// Compares names one after another, so it suits set-up rather than per-draw use. An unknown or
// null name gives 0, which define_builtin treats as not found when it looks for the bones.
uint32_t cbuffer_manager::member_location(const char* name) const {
    for (uint32_t i = 0; i < member_count_; ++i)
        if (name && std::strcmp(members_[i].name, name) == 0) return members_[i].location;
    return 0;
}

const char* cbuffer_manager::shared_constant_name(uint32_t number) {
    for (const shared_def& s : shared_constants)
        if (s.number == number) return s.name;
    // Unknown numbers give an empty string, so the result can be printed without a null test.
    return "";
}

// Can be called again: the old samplers go first, and each old constant buffer is released when
// its replacement is stored. A failed buffer or sampler makes the result false but does not stop
// the rest from being created.
bool cbuffer_manager::start(gpu::device* dev, gpu::context* ctx, uint32_t anisotropy) {
    release_device_objects();
    define_builtin();
    bool ok = dev != nullptr;
    gpu::buffer* bound[max_buffers] = {};
    for (uint32_t i = 0; i < buffer_count_ && dev; ++i) {
        log_printf("* render: creating CB '%s', %d bytes", buffer_names_[i], int(rows_[i] * 16));
        gpu::buffer_desc d;
        d.bytes = rows_[i] * 16;
        d.use = gpu::usage::dynamic;
        d.bind = gpu::bind_constant;
        d.cpu = gpu::cpu_write;
        gpu::buffer* b = dev->create_buffer(d, nullptr);
        if (!b) {
            log_printf("! render: cannot create CB '%s': %s", buffer_names_[i], gpu::last_error());
            ok = false;
            continue;
        }
        set_device_buffer(i, b);
        // The manager took its own reference in set_device_buffer, so the one from creation is
        // given back and device_ is left as the owner.
        b->release();
        // A buffer that failed leaves its slot null, so the ones after it still bind at their own
        // index.
        bound[i] = device_[i];
    }
    // The slot is the buffer's index in the table, the same in each stage.
    if (ctx)
        for (uint32_t s = 0; s < uint32_t(gpu::stage::count); ++s)
            ctx->set_constant_buffers(gpu::stage(s), 0, buffer_count_, bound);
    if (dev) {
        // Four vertices holding just their own number, 0 to 3; immutable, because the contents
        // never change after creation.
        const uint32_t words[4] = {0, 1, 2, 3};
        gpu::buffer_desc d;
        d.bytes = 16;
        d.use = gpu::usage::immutable;
        d.bind = gpu::bind_vertex;
        particle_indices_ = dev->create_buffer(d, words);
        // The base sampler set; slot 1 of the current set is then an anisotropic sampler of its own.
        struct sdef {
            gpu::filter min, mag, mip;
            gpu::address a;
            uint32_t aniso;
            bool comparison;
        };
        const sdef defs[8] = {
            {gpu::filter::linear, gpu::filter::linear, gpu::filter::point, gpu::address::clamp, 1, true},
            {gpu::filter::anisotropic, gpu::filter::anisotropic, gpu::filter::anisotropic, gpu::address::wrap,
             4, false},
            {gpu::filter::linear, gpu::filter::linear, gpu::filter::linear, gpu::address::wrap, 1, false},
            {gpu::filter::linear, gpu::filter::linear, gpu::filter::point, gpu::address::wrap, 1, false},
            {gpu::filter::point, gpu::filter::point, gpu::filter::point, gpu::address::wrap, 1, false},
            {gpu::filter::linear, gpu::filter::linear, gpu::filter::linear, gpu::address::clamp, 1, false},
            {gpu::filter::linear, gpu::filter::linear, gpu::filter::point, gpu::address::clamp, 1, false},
            {gpu::filter::point, gpu::filter::point, gpu::filter::point, gpu::address::clamp, 1, false},
        };
        for (uint32_t i = 0; i < 8; ++i) {
            gpu::sampler_desc d;
            d.min = defs[i].min;
            d.mag = defs[i].mag;
            d.mip = defs[i].mip;
            d.u = d.v = d.w = defs[i].a;
            d.max_anisotropy = defs[i].aniso;
            d.comparison = defs[i].comparison;
            d.func = defs[i].comparison ? gpu::compare::less : gpu::compare::never;
            for (float& c : d.border)
                c = 1.0f;
            d.min_lod = -FLT_MAX;
            d.max_lod = FLT_MAX;
            d.lod_bias = 0.0f;
            base_samplers_[i] = dev->create_sampler_state(d);
            ok = ok && base_samplers_[i];
            // At first both sets share one sampler, and the extra reference lets each set release
            // its entry independently.
            samplers_[i] = base_samplers_[i];
            if (samplers_[i]) samplers_[i]->add_ref();
            if (i == 1) {
                // The base sampler in slot 1 stays at 4, while the current one takes the requested
                // anisotropy, or 16 when 0 is passed. If the device refuses it, slot 1 goes on
                // using the base sampler.
                d.max_anisotropy = anisotropy ? anisotropy : 16;
                gpu::sampler_state* a = dev->create_sampler_state(d);
                if (a) {
                    if (samplers_[1]) samplers_[1]->release();
                    samplers_[1] = a;
                }
            }
        }
    }
    for (const vec4f*& e : written_end_)
        e = nullptr;
    return ok;
}

// Drops the samplers and the particle vertex buffer only; the constant buffers stay, and reset or
// the next start deals with them. A sampler held by both sets is released twice, once for each
// reference taken in start. The pointers are cleared, so a second call does nothing.
void cbuffer_manager::release_device_objects() {
    for (uint32_t i = 0; i < 8; ++i) {
        if (base_samplers_[i]) base_samplers_[i]->release();
        if (samplers_[i]) samplers_[i]->release();
        base_samplers_[i] = samplers_[i] = nullptr;
    }
    if (particle_indices_) particle_indices_->release();
    particle_indices_ = nullptr;
}

void cbuffer_manager::reset() {
    release_device_objects();
    buffer_count_ = member_count_ = next_row_ = 0;
    for (uint32_t& u : uploaded_)
        u = 0;
    // Unlike define_builtin, this clears every number, including those given through set_location.
    for (uint32_t& l : locations_)
        l = no_location;
    for (uint8_t& r : row_sizes_)
        r = 0;
    for (uint32_t i = 0; i < max_buffers; ++i) {
        first_row_[i] = rows_[i] = unread_tail_[i] = 0;
        written_end_[i] = nullptr;
        // Releases the manager's reference; a buffer still bound or held by an effect lives on
        // until that holder lets go.
        set_device_buffer(i, nullptr);
    }
    dirty_ = 0;
}
