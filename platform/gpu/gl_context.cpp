// The immediate context: Direct3D's bind-anything-any-time model over GL. Bindings are only
// recorded when set; a draw applies what differs from what GL already has (compared by object
// uid, never by GL name, since GL reuses names). The context holds a reference on everything bound.
#include "platform/gpu/gl_context.h"

#include <atomic>

#include <SDL2/SDL.h>

#include <cstring>

namespace plat::gpu::detail {

namespace {

// The new object gains its reference before the old one loses its own, because releasing the old
// one may destroy it along with something it alone kept alive. A null o empties the slot, and
// setting the same object again costs nothing.
template <class T> void hold(T*& slot, T* o) {
    if (slot == o) return;
    if (o) o->add_ref();
    if (slot) slot->release();
    slot = o;
}

// Values not listed fall to GL_ONE, so a factor missing from this switch blends at full weight
// instead of raising a GL error.
GLenum blend_gl(blend b) {
    switch (b) {
    case blend::zero:
        return GL_ZERO;
    case blend::src_color:
        return GL_SRC_COLOR;
    case blend::inv_src_color:
        return GL_ONE_MINUS_SRC_COLOR;
    case blend::src_alpha:
        return GL_SRC_ALPHA;
    case blend::inv_src_alpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case blend::dest_alpha:
        return GL_DST_ALPHA;
    case blend::inv_dest_alpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case blend::dest_color:
        return GL_DST_COLOR;
    case blend::inv_dest_color:
        return GL_ONE_MINUS_DST_COLOR;
    default:
        return GL_ONE;
    }
}

GLenum blend_op_gl(blend_op o) {
    switch (o) {
    case blend_op::subtract:
        return GL_FUNC_SUBTRACT;
    case blend_op::rev_subtract:
        return GL_FUNC_REVERSE_SUBTRACT;
    case blend_op::min:
        return GL_MIN;
    case blend_op::max:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// The _sat kinds stop at the ends and the plain ones wrap, the reverse of GL's naming: at 255,
// incr_sat becomes GL_INCR and stays at 255, while incr becomes GL_INCR_WRAP and goes to 0.
GLenum stencil_gl(stencil_op o) {
    switch (o) {
    case stencil_op::zero:
        return GL_ZERO;
    case stencil_op::replace:
        return GL_REPLACE;
    case stencil_op::incr_sat:
        return GL_INCR;
    case stencil_op::decr_sat:
        return GL_DECR;
    case stencil_op::invert:
        return GL_INVERT;
    case stencil_op::incr:
        return GL_INCR_WRAP;
    case stencil_op::decr:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

// Indexed by gpu::stage with no range check, so the table has to follow the order of the
// enumeration: pixel, vertex, hull, domain, geometry, compute.
GLbitfield stage_bit(uint32_t s) {
    static const GLbitfield bits[] = {GL_FRAGMENT_SHADER_BIT,     GL_VERTEX_SHADER_BIT,
                                      GL_TESS_CONTROL_SHADER_BIT, GL_TESS_EVALUATION_SHADER_BIT,
                                      GL_GEOMETRY_SHADER_BIT,     GL_COMPUTE_SHADER_BIT};
    return bits[s];
}

// d32_float has no stencil part and would leave the framebuffer incomplete at the combined
// attachment point, so it gets the depth point alone.
GLenum attachment_of(const texture* t) {
    switch (t->desc.fmt) {
    case format::d32_float:
        return GL_DEPTH_ATTACHMENT;
    default:
        return GL_DEPTH_STENCIL_ATTACHMENT;
    }
}

// Used when no state object is bound. The apply functions give that case the id 1, apart from the
// 0 that marks GL's state as unknown.
const blend_desc& default_blend() {
    static const blend_desc d{};
    return d;
}
const depth_stencil_desc& default_depth() {
    static const depth_stencil_desc d{};
    return d;
}
const rasterizer_desc& default_raster() {
    static const rasterizer_desc d{};
    return d;
}

} // namespace

gl_context::gl_context() {
    bind_immediate();
    // Gives GL Direct3D's conventions: row 0 at the top and clip-space depth from 0 to 1. The
    // winding in apply_raster and the viewport numbers rely on it.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Rows are packed to the byte in both directions. With GL's default alignment of 4, a row of 5
    // one-byte texels would be taken as 8 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    // One vertex array and one program pipeline serve all the draws, and the apply functions edit
    // them by name. GL does not share either kind of object between contexts, so they live and die
    // with this one.
    glCreateVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glCreateProgramPipelines(1, &pipeline_);
    glBindProgramPipeline(pipeline_);
    done_immediate();
}

gl_context::~gl_context() {
    // The order matters. The context is bound first because the steps below issue GL calls.
    // ring_destroy copies live constant buffers back to their own storage, so it has to run while
    // the context is still there, and glFinish lets queued work end before drop_immediate.
    bind_immediate();
    release_bindings();
    ring_destroy();
    for (fbo_entry& e : fbos_)
        glDeleteFramebuffers(1, &e.fbo);
    fbos_.clear();
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgramPipelines(1, &pipeline_);
    glFinish();
    drop_immediate();
}

// The casts give hold its type, which a bare nullptr cannot. Nothing is unbound in GL here: the
// applied_ ids still describe what GL was last given, and the next draw compares against them.
void gl_context::release_bindings() {
    hold(blend_, static_cast<blend_state*>(nullptr));
    hold(depth_, static_cast<depth_stencil_state*>(nullptr));
    hold(raster_, static_cast<rasterizer_state*>(nullptr));
    for (uint32_t s = 0; s < stage_count; ++s) {
        hold(shaders_[s], static_cast<shader*>(nullptr));
        for (view*& v : views_[s])
            hold(v, static_cast<view*>(nullptr));
        for (sampler_state*& v : samplers_[s])
            hold(v, static_cast<sampler_state*>(nullptr));
        for (buffer*& b : cbuffers_[s])
            hold(b, static_cast<buffer*>(nullptr));
    }
    hold(layout_, static_cast<input_layout*>(nullptr));
    for (buffer*& b : vbs_)
        hold(b, static_cast<buffer*>(nullptr));
    hold(ib_, static_cast<buffer*>(nullptr));
    for (view*& v : colour_)
        hold(v, static_cast<view*>(nullptr));
    hold(depth_view_, static_cast<view*>(nullptr));
    hold(uav_, static_cast<view*>(nullptr));
    hold(cs_uav_, static_cast<view*>(nullptr));
    hold(present_view_, static_cast<view*>(nullptr));
}

// The caller owns the view and releases it, and the view holds a reference on the texture. Its
// serial, which framebuffer() uses as a key, is its own uid.
view* gl_context::new_view(texture* t) {
    auto* v = new view;
    v->kind = view_kind::target;
    t->add_ref();
    v->res = t;
    v->serial = v->uid;
    return v;
}

bool gl_context::make_current() {
    return bind_immediate();
}
void gl_context::done_current() {
    done_immediate();
}
bool gl_context::is_current() const {
    return immediate_bound();
}

// ---- recording the bindings ------------------------------------------------------------------------

void gl_context::set_blend_state(blend_state* s, const float* factor, uint32_t) {
    hold(blend_, s);
    // A null factor means all ones. The factor is not part of the blend state object, so it has a
    // dirty flag of its own. The unnamed last argument is not used.
    float f[4] = {1, 1, 1, 1};
    if (factor) std::memcpy(f, factor, sizeof f);
    if (std::memcmp(f, blend_factor_, sizeof f) != 0) {
        std::memcpy(blend_factor_, f, sizeof f);
        blend_factor_dirty_ = true;
    }
}
void gl_context::set_depth_stencil_state(depth_stencil_state* s, uint32_t ref) {
    hold(depth_, s);
    // Kept in full here; apply_depth passes the low 8 bits to GL.
    stencil_ref_ = ref;
}
void gl_context::set_rasterizer_state(rasterizer_state* s) {
    hold(raster_, s);
}
void gl_context::set_shader(stage st, shader* s) {
    hold(shaders_[uint32_t(st)], s);
}
void gl_context::set_topology(uint32_t t) {
    topology_ = t;
}
void gl_context::set_shader_views(stage st, uint32_t first, uint32_t count, view* const* v) {
    // Slots past slot_count are dropped: first = slot_count - 1 with a count of 3 sets one slot. A
    // null array empties the range. set_samplers and set_constant_buffers treat their ranges the
    // same way.
    for (uint32_t i = 0; i < count && first + i < slot_count; ++i)
        hold(views_[uint32_t(st)][first + i], v ? v[i] : nullptr);
}
void gl_context::set_samplers(stage st, uint32_t first, uint32_t count, sampler_state* const* s) {
    for (uint32_t i = 0; i < count && first + i < slot_count; ++i)
        hold(samplers_[uint32_t(st)][first + i], s ? s[i] : nullptr);
}
void gl_context::set_constant_buffers(stage st, uint32_t first, uint32_t count, buffer* const* b) {
    for (uint32_t i = 0; i < count && first + i < block_count; ++i)
        hold(cbuffers_[uint32_t(st)][first + i], b ? b[i] : nullptr);
}
void gl_context::set_input_layout(input_layout* l) {
    hold(layout_, l);
}
void gl_context::set_vertex_buffers(uint32_t first, uint32_t count, buffer* const* b, const uint32_t* strides,
                                    const uint32_t* offsets) {
    // Null stride or offset arrays record zeros, so a range can be unbound without passing any
    // array.
    for (uint32_t i = 0; i < count && first + i < stream_count; ++i) {
        hold(vbs_[first + i], b ? b[i] : nullptr);
        strides_[first + i] = strides ? strides[i] : 0;
        offsets_[first + i] = offsets ? offsets[i] : 0;
    }
}
// The format is not recorded: the indexed draws read 16-bit indices. The offset is in bytes and
// goes into the draw call, not the vertex array, so changing it alone rebinds nothing.
void gl_context::set_index_buffer(buffer* b, format, uint32_t offset) {
    hold(ib_, b);
    ib_offset_ = offset;
}
// A call replaces the whole set: slots from count on are emptied, and the storage view recorded by
// set_targets_and_uav is dropped as well.
void gl_context::set_targets(uint32_t count, view* const* colour, view* depth) {
    for (uint32_t i = 0; i < max_targets; ++i)
        hold(colour_[i], (colour && i < count) ? colour[i] : nullptr);
    hold(depth_view_, depth);
    hold(uav_, static_cast<view*>(nullptr));
}
void gl_context::set_targets_and_uav(uint32_t count, view* const* colour, view* depth, uint32_t slot,
                                     view* uav) {
    // set_targets clears uav_, so it has to run before the new view is recorded. Below level 11_0
    // the targets are still set and the storage view is ignored.
    set_targets(count, colour, depth);
    if (feature_level_ < feature_level::level_11_0) return;
    hold(uav_, uav);
    uav_slot_ = slot;
}
void gl_context::set_compute_uav(uint32_t slot, view* uav) {
    if (feature_level_ < feature_level::level_11_0) return;
    hold(cs_uav_, uav);
    cs_uav_slot_ = slot;
}
void gl_context::set_viewport(const viewport& v) {
    viewport_ = v;
}

// ---- applying ---------------------------------------------------------------------------------------

void gl_context::purge_dead_views() {
    // Drains the list of destroyed views in batches of 64 and deletes the cached framebuffers
    // whose key names one of them. Without this the cache would grow with each view that comes and
    // goes.
    uint64_t dead[64];
    uint32_t n;
    while ((n = take_dead_views(dead, 64)) != 0) {
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < fbos_.size();) {
                bool uses = false;
                for (uint64_t s : fbos_[k].serials)
                    uses |= s == dead[i];
                if (uses) {
                    // GL may hand the deleted name to a new framebuffer, and bind_framebuffer
                    // would then skip a bind that is needed. The name -1 prevents that and sends
                    // apply_targets into its rebuild branch.
                    if (applied_fbo_ == fbos_[k].fbo) applied_fbo_ = GLuint(-1);
                    ++counters_.calls;
                    glDeleteFramebuffers(1, &fbos_[k].fbo);
                    // The last entry fills the gap, so k stays where it is and the moved entry is
                    // tested next.
                    fbos_[k] = fbos_.back();
                    fbos_.pop_back();
                } else {
                    ++k;
                }
            }
    }
}

// Finds or builds the framebuffer for a set of views. The key is max_targets colour serials
// followed by the depth serial, with 0 for an empty slot, so the same views in other slots make
// another framebuffer. Creation works by name and does not bind the new object for drawing. colour
// is not read when count is 0 and may then be null.
GLuint gl_context::framebuffer(view* const* colour, uint32_t count, view* depth) {
    purge_dead_views();
    uint64_t key[max_targets + 1] = {};
    for (uint32_t i = 0; i < count && i < max_targets; ++i)
        key[i] = colour[i] ? colour[i]->serial : 0;
    key[max_targets] = depth ? depth->serial : 0;
    for (const fbo_entry& e : fbos_)
        if (std::memcmp(e.serials, key, sizeof key) == 0) return e.fbo;
    fbo_entry e;
    std::memcpy(e.serials, key, sizeof key);
    glCreateFramebuffers(1, &e.fbo);
    GLenum draw[max_targets];
    for (uint32_t i = 0; i < max_targets; ++i) {
        // Draw buffer i is attachment i, with GL_NONE for an empty slot. clear_target counts on
        // this when it uses a slot's index as the draw buffer.
        draw[i] = GL_NONE;
        view* v = i < count ? colour[i] : nullptr;
        texture* t = v ? v->tex() : nullptr;
        if (!t) continue;
        draw[i] = GL_COLOR_ATTACHMENT0 + i;
        attach(e.fbo, GL_COLOR_ATTACHMENT0 + i, v);
    }
    glNamedFramebufferDrawBuffers(e.fbo, max_targets, draw);
    if (depth && depth->tex()) attach(e.fbo, attachment_of(depth->tex()), depth);
    counters_.calls += 3 + count;
    fbos_.push_back(e);
    return e.fbo;
}

void gl_context::attach(GLuint fbo, GLenum where, view* v) {
    texture* t = v->tex();
    // A view of one slice of a cube, array or 3D texture attaches just that layer: first_slice 3
    // of a cube attaches face 3. A view of several slices attaches the whole level, and the shader
    // then picks the layer.
    const bool layered = t->gl_target != GL_TEXTURE_2D && t->gl_target != GL_TEXTURE_1D;
    if (layered && v->desc.slices == 1)
        glNamedFramebufferTextureLayer(fbo, where, t->gl_name, GLint(v->desc.first_level),
                                       GLint(v->desc.first_slice));
    else
        glNamedFramebufferTexture(fbo, where, t->gl_name, GLint(v->desc.first_level));
}

void gl_context::bind_framebuffer(GLuint fbo) {
    // Skips a bind GL already has. Code that binds or deletes a draw framebuffer elsewhere must
    // update applied_fbo_ too, or this test goes wrong.
    if (fbo == applied_fbo_) return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    applied_fbo_ = fbo;
    ++counters_.calls;
    ++counters_.targets;
}

void gl_context::apply_targets() {
    // The views' uids show whether the set changed since it was last applied. When it did not,
    // framebuffer() with its purge and cache search is not called.
    uint64_t key[max_targets + 1];
    for (uint32_t i = 0; i < max_targets; ++i)
        key[i] = colour_[i] ? colour_[i]->uid : 0;
    key[max_targets] = depth_view_ ? depth_view_->uid : 0;
    if (std::memcmp(key, applied_targets_, sizeof key) != 0) {
        std::memcpy(applied_targets_, key, sizeof key);
        bool any = false;
        for (view* v : colour_)
            any |= v != nullptr;
        bind_framebuffer(any || depth_view_ ? framebuffer(colour_, max_targets, depth_view_) : 0);
    } else if (applied_fbo_ == GLuint(-1)) {
        // The same views as before, but purge_dead_views deleted the framebuffer that was bound,
        // so one is looked up or built again.
        bind_framebuffer(framebuffer(colour_, max_targets, depth_view_));
    }
    // Has to come before apply_depth: the zeroed id makes it send the depth mask again even when
    // the state object is the same. prepare_draw keeps that order.
    const bool ro = depth_view_ && depth_view_->desc.read_only_depth;
    if (ro != depth_read_only_) {
        depth_read_only_ = ro;
        applied_depth_ = 0; // the depth mask follows the view
    }
    if (uav_ && uav_->uid != applied_uav_) {
        applied_uav_ = uav_->uid;
        // Storage bindings are laid out eight to a stage. Pixel is stage 0, so its slot 1 is
        // binding 1, while slot 1 of compute, stage 5, is 5 * 8 + 1 = 41.
        bind_storage(uint32_t(stage::pixel) * 8 + uav_slot_, uav_);
    }
}

// Buffers go to shader-storage bindings and textures to image units. GL numbers the two
// separately, so the same number can serve in both. A texture is bound with all layers of one
// level, and a format that gl_format_of does not know binds nothing.
void gl_context::bind_storage(uint32_t binding, view* v) {
    if (!v || !v->res) return;
    if (v->res->kind == resource_kind::buffer) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, static_cast<buffer*>(v->res)->gl_name);
    } else {
        gl_format gf;
        texture* t = v->tex();
        if (gl_format_of(t->desc.fmt, &gf))
            glBindImageTexture(binding, t->gl_name, GLint(v->desc.first_level), GL_TRUE, 0, GL_READ_WRITE,
                               gf.internal);
    }
    ++counters_.calls;
}

void gl_context::apply_viewport() {
    // Compared as bytes, so values that differ in their bits alone, such as 0 and -0, cost a
    // redundant call and nothing worse.
    if (std::memcmp(&viewport_, &applied_viewport_, sizeof viewport_) == 0) return;
    applied_viewport_ = viewport_;
    glViewportIndexedf(0, viewport_.x, viewport_.y, viewport_.width, viewport_.height);
    glDepthRangeIndexed(0, viewport_.min_depth, viewport_.max_depth);
    counters_.calls += 2;
}

void gl_context::apply_blend() {
    // The id is the object's uid, or 1 with none bound. The clears and forget_applied store 0 in
    // the applied ids, which differs from that 1 and so forces a resend.
    const uint64_t id = blend_ ? blend_->uid : 1;
    if (id != applied_blend_) {
        applied_blend_ = id;
        const blend_desc& d = blend_ ? blend_->desc : default_blend();
        for (uint32_t i = 0; i < max_targets; ++i) {
            // Without independent blending, entry 0 goes to all the targets and the other entries
            // are ignored.
            const blend_target& t = d.targets[d.independent ? i : 0];
            if (t.enable) {
                glEnablei(GL_BLEND, i);
                glBlendFuncSeparatei(i, blend_gl(t.src), blend_gl(t.dest), blend_gl(t.src_alpha),
                                     blend_gl(t.dest_alpha));
                glBlendEquationSeparatei(i, blend_op_gl(t.op), blend_op_gl(t.op_alpha));
                counters_.calls += 2;
            } else {
                glDisablei(GL_BLEND, i);
            }
            // Bits 0 to 3 are red, green, blue and alpha: 0x7 writes colour and keeps alpha. The
            // mask also counts with blending off, so it stands outside the branch.
            glColorMaski(i, t.write_mask & 1, (t.write_mask >> 1) & 1, (t.write_mask >> 2) & 1,
                         (t.write_mask >> 3) & 1);
            counters_.calls += 2;
        }
        ++counters_.state;
    }
    if (blend_factor_dirty_) {
        blend_factor_dirty_ = false;
        glBlendColor(blend_factor_[0], blend_factor_[1], blend_factor_[2], blend_factor_[3]);
        ++counters_.calls;
    }
}

void gl_context::apply_depth() {
    const uint64_t id = depth_ ? depth_->uid : 1;
    // The stencil reference is not part of the state object, so a new reference alone has to get
    // past this test.
    if (id == applied_depth_ && stencil_ref_ == applied_ref_) return;
    applied_depth_ = id;
    applied_ref_ = stencil_ref_;
    const depth_stencil_desc& d = depth_ ? depth_->desc : default_depth();
    if (d.depth_enable) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(compare_gl(d.depth_func));
        ++counters_.calls;
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    // Depth writes need both the state's permission and a view that is not read-only;
    // apply_targets has already set depth_read_only_ for this draw.
    glDepthMask(d.depth_write && d.depth_enable && !depth_read_only_ ? GL_TRUE : GL_FALSE);
    counters_.calls += 2;
    if (d.stencil_enable) {
        glEnable(GL_STENCIL_TEST);
        // Keeps the low 8 bits: 0x100 becomes 0, where GL itself would clamp it to 255 for an
        // 8-bit stencil buffer.
        const GLuint ref = stencil_ref_ & 0xff;
        glStencilFuncSeparate(GL_FRONT, compare_gl(d.front.func), GLint(ref), d.read_mask);
        glStencilFuncSeparate(GL_BACK, compare_gl(d.back.func), GLint(ref), d.read_mask);
        glStencilOpSeparate(GL_FRONT, stencil_gl(d.front.fail), stencil_gl(d.front.depth_fail),
                            stencil_gl(d.front.pass));
        glStencilOpSeparate(GL_BACK, stencil_gl(d.back.fail), stencil_gl(d.back.depth_fail),
                            stencil_gl(d.back.pass));
        glStencilMask(d.write_mask);
        counters_.calls += 6;
    } else {
        glDisable(GL_STENCIL_TEST);
        ++counters_.calls;
    }
    ++counters_.state;
}

void gl_context::apply_raster() {
    const uint64_t id = raster_ ? raster_->uid : 1;
    if (id == applied_raster_) return;
    applied_raster_ = id;
    const rasterizer_desc& d = raster_ ? raster_->desc : default_raster();
    glPolygonMode(GL_FRONT_AND_BACK, d.fill_mode == fill::wireframe ? GL_LINE : GL_FILL);
    if (d.cull_mode == cull::none) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(d.cull_mode == cull::front ? GL_FRONT : GL_BACK);
        ++counters_.calls;
    }
    // With the upper-left origin GL measures winding in the picture's own orientation, as Direct3D
    // does: clockwise on screen is GL_CW.
    glFrontFace(d.front_ccw ? GL_CCW : GL_CW);
    // The slope factor comes first in GL and the constant units second: slope_bias 1.5 with
    // depth_bias 2 becomes glPolygonOffset(1.5, 2). With both at zero the offset is switched off.
    if (d.depth_bias || d.slope_bias != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(d.slope_bias, float(d.depth_bias));
        ++counters_.calls;
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // The sense is inverted: GL's depth clamp is what turns off clipping at the near and far
    // planes, so depth_clip on means clamp off.
    if (d.depth_clip)
        glDisable(GL_DEPTH_CLAMP);
    else
        glEnable(GL_DEPTH_CLAMP);
    if (d.scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    counters_.calls += 6;
    ++counters_.state;
}

void gl_context::apply_shaders(bool compute) {
    for (uint32_t s = 0; s < stage_count; ++s) {
        // Takes the compute stage alone when compute is true and the other stages when it is
        // false, so a dispatch does not apply the draw's stages, nor a draw the compute stage.
        if ((s == uint32_t(stage::compute)) != compute) continue;
        shader* sh = shaders_[s];
        const uint64_t id = sh ? sh->uid : 0;
        if (id == applied_programs_[s]) continue;
        applied_programs_[s] = id;
        // A stage without a shader gets program 0. A geometry or tessellation program left from
        // the draw before would otherwise still run.
        glUseProgramStages(pipeline_, stage_bit(s), sh ? sh->gl_program : 0);
        ++counters_.calls;
        ++counters_.state;
    }
}

void gl_context::apply_topology(GLenum* mode) {
    uint32_t t = topology_;
    GLenum m = GL_TRIANGLES;
    switch (t) {
    case topology_points:
        m = GL_POINTS;
        break;
    case topology_lines:
        m = GL_LINES;
        break;
    case topology_line_strip:
        m = GL_LINE_STRIP;
        break;
    case topology_triangle_strip:
        m = GL_TRIANGLE_STRIP;
        break;
    default:
        // Patch topologies are numbered by control points: topology_patches_1 + 2 means 3 per
        // patch, and 32 is the highest. The count is GL state of its own, sent when the topology
        // differs from the one last applied. Values that match no case and no patch size draw as
        // triangles.
        if (t >= topology_patches_1 && t < topology_patches_1 + 32) {
            m = GL_PATCHES;
            if (t != applied_topology_) {
                glPatchParameteri(GL_PATCH_VERTICES, GLint(t - topology_patches_1 + 1));
                ++counters_.calls;
                ++counters_.state;
            }
        }
        break;
    }
    applied_topology_ = t;
    *mode = m;
}

void gl_context::apply_inputs() {
    const uint64_t id = layout_ ? layout_->uid : 0;
    // Formats, slots and divisors are stored in the vertex array, so they are sent again when the
    // layout changes and not when the buffers do.
    if (id != applied_layout_) {
        applied_layout_ = id;
        uint32_t enabled = 0;
        if (layout_)
            for (uint32_t i = 0; i < layout_->count; ++i) {
                const input_layout::attribute& a = layout_->attributes[i];
                if (a.integer)
                    glVertexArrayAttribIFormat(vao_, a.location, GLint(a.components), a.gl_type, a.offset);
                else
                    glVertexArrayAttribFormat(vao_, a.location, GLint(a.components), a.gl_type,
                                              a.normalized ? GL_TRUE : GL_FALSE, a.offset);
                glVertexArrayAttribBinding(vao_, a.location, a.slot);
                // GL reads a divisor of 0 as per vertex, so a per-instance slot with step rate 0
                // gets 1 instead.
                glVertexArrayBindingDivisor(vao_, a.slot,
                                            a.per_instance ? (a.step_rate ? a.step_rate : 1) : 0);
                enabled |= 1u << a.location;
                counters_.calls += 3;
            }
        // Toggles just the differences. Going from 0b0011 to 0b0101 disables location 1 and
        // enables location 2, while location 0 is not touched. Leaving 1 enabled would keep the
        // draw fetching an attribute the layout no longer describes.
        for (uint32_t loc = 0; loc < max_inputs; ++loc) {
            const uint32_t bit = 1u << loc;
            if ((enabled & bit) == (enabled_attributes_ & bit)) continue;
            if (enabled & bit)
                glEnableVertexArrayAttrib(vao_, loc);
            else
                glDisableVertexArrayAttrib(vao_, loc);
            ++counters_.calls;
        }
        enabled_attributes_ = enabled;
        ++counters_.buffers;
    }
    for (uint32_t i = 0; i < stream_count; ++i) {
        // GL takes buffer, offset and stride in one call, so a change in one of the three sends
        // them all. An empty slot compares as uid 0.
        const uint64_t vid = vbs_[i] ? vbs_[i]->uid : 0;
        if (vid == applied_vbs_[i] && strides_[i] == applied_strides_[i] &&
            offsets_[i] == applied_offsets_[i])
            continue;
        applied_vbs_[i] = vid;
        applied_strides_[i] = strides_[i];
        applied_offsets_[i] = offsets_[i];
        glVertexArrayVertexBuffer(vao_, i, vbs_[i] ? vbs_[i]->gl_name : 0, GLintptr(offsets_[i]),
                                  GLsizei(strides_[i]));
        ++counters_.calls;
        ++counters_.buffers;
    }
    const uint64_t iid = ib_ ? ib_->uid : 0;
    if (iid != applied_ib_) {
        applied_ib_ = iid;
        glVertexArrayElementBuffer(vao_, ib_ ? ib_->gl_name : 0);
        ++counters_.calls;
        ++counters_.buffers;
    }
}

void gl_context::apply_resources(bool compute) {
    for (uint32_t s = 0; s < stage_count; ++s) {
        if ((s == uint32_t(stage::compute)) != compute) continue;
        shader* sh = shaders_[s];
        if (!sh) continue;
        for (uint32_t p = 0; p < sh->pair_count; ++p) {
            // A GL texture unit joins a texture and a sampler, which Direct3D keeps in separate
            // registers. The shader lists the pairs it uses, and pair p of stage s has unit s *
            // slot_count + p, so a texture read with two samplers takes two units.
            const uint32_t unit = s * slot_count + p;
            view* v = views_[s][sh->pairs[p].texture_reg];
            texture* t = v ? v->tex() : nullptr;
            const uint64_t tid = t ? v->uid : 0;
            if (tid != applied_units_[unit]) {
                applied_units_[unit] = tid;
                glBindTextureUnit(unit, t ? t->gl_name : 0);
                ++counters_.calls;
                ++counters_.textures;
            }
            sampler_state* ss = samplers_[s][sh->pairs[p].sampler_reg];
            const uint64_t sid = ss ? ss->uid : 0;
            if (sid != applied_samplers_[unit]) {
                applied_samplers_[unit] = sid;
                glBindSampler(unit, ss ? ss->gl_name : 0);
                ++counters_.calls;
                ++counters_.textures;
            }
        }
        for (uint32_t b = 0; b < block_count; ++b) {
            // A register the program does not read keeps whatever is bound there: a shader that
            // reads it compares its own buffer when it draws. The engine sets its buffers on every
            // stage, so a stage's binds would otherwise follow every object's constants.
            if (!(sh->block_mask & (1u << b))) continue;
            buffer* cb = cbuffers_[s][b];
            const uint64_t bid = cb ? cb->uid : 0;
            // A write_discard moves a buffer within the ring without changing its uid, so the
            // offset is compared as well; without it the draw would read the previous contents.
            // ~0u stands for the buffer's own storage.
            const uint32_t offset = cb ? cb->ring_offset : ~0u;
            const uint32_t binding = s * block_count + b;
            if (bid == applied_blocks_[binding] && offset == applied_block_offsets_[binding]) continue;
            applied_blocks_[binding] = bid;
            applied_block_offsets_[binding] = offset;
            if (offset != ~0u)
                glBindBufferRange(GL_UNIFORM_BUFFER, binding, ring_.name, GLintptr(offset),
                                  GLsizeiptr(cb->desc.bytes));
            else
                glBindBufferBase(GL_UNIFORM_BUFFER, binding, cb ? cb->gl_name : 0);
            ++counters_.calls;
            ++counters_.buffers;
        }
    }
}

bool gl_context::prepare_draw(GLenum* mode) {
    // Targets come first because they may force apply_depth to resend. The state is applied even
    // when there is no vertex shader. The false result then tells the caller to skip the draw, and
    // what was applied stays recorded.
    apply_targets();
    apply_viewport();
    apply_blend();
    apply_depth();
    apply_raster();
    apply_shaders(false);
    apply_topology(mode);
    apply_inputs();
    apply_resources(false);
    return shaders_[uint32_t(stage::vertex)] != nullptr;
}

void gl_context::draw(uint32_t vertices, uint32_t first) {
    GLenum mode;
    if (!prepare_draw(&mode)) return;
    glDrawArrays(mode, GLint(first), GLsizei(vertices));
    ++counters_.calls;
    ++counters_.draws;
}

void gl_context::draw_indexed(uint32_t indices, uint32_t first, int32_t base_vertex) {
    GLenum mode;
    // prepare_draw runs before ib_ is tested, so the state is brought up to date even when the
    // draw is dropped for want of an index buffer.
    if (!prepare_draw(&mode) || !ib_) return;
    // The pointer argument is a byte offset into the index buffer: ib_offset_ 100 and first 6 give
    // 100 + 6 * 2 = 112. base_vertex is added after an index is read, so 16-bit indices can reach
    // beyond vertex 65535.
    glDrawElementsBaseVertex(mode, GLsizei(indices), GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(uintptr_t(ib_offset_ + first * 2)), base_vertex);
    ++counters_.calls;
    ++counters_.draws;
}

void gl_context::draw_instanced(uint32_t vertices, uint32_t instances, uint32_t first) {
    GLenum mode;
    if (!prepare_draw(&mode)) return;
    glDrawArraysInstanced(mode, GLint(first), GLsizei(vertices), GLsizei(instances));
    ++counters_.calls;
    ++counters_.draws;
}

void gl_context::draw_indexed_instanced(uint32_t indices, uint32_t instances, uint32_t first,
                                        int32_t base_vertex, uint32_t first_instance) {
    GLenum mode;
    if (!prepare_draw(&mode) || !ib_) return;
    // first_instance shifts the fetch of per-instance attributes, but gl_InstanceID in the shader
    // still starts at 0.
    glDrawElementsInstancedBaseVertexBaseInstance(
        mode, GLsizei(indices), GL_UNSIGNED_SHORT,
        reinterpret_cast<const void*>(uintptr_t(ib_offset_ + first * 2)), GLsizei(instances), base_vertex,
        first_instance);
    ++counters_.calls;
    ++counters_.draws;
}

void gl_context::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    if (feature_level_ < feature_level::level_11_0 || !shaders_[uint32_t(stage::compute)]) return;
    apply_shaders(true);
    apply_resources(true);
    // Bound at each dispatch without a compare, unlike the pixel-stage view in apply_targets.
    if (cs_uav_) bind_storage(uint32_t(stage::compute) * 8 + cs_uav_slot_, cs_uav_);
    glDispatchCompute(x, y, z);
    // GL does not order shader storage writes against later reads by itself. The barrier makes the
    // results visible to the draws, copies and dispatches that follow.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    counters_.calls += 2;
    ++counters_.draws;
}

// ---- clears ---------------------------------------------------------------------------------------

// A clear of a view the held targets include goes through their framebuffer, which the next draw
// binds anyway: a rasteriser that works in tiles (llvmpipe) then clears in the tiles of the draws
// that follow instead of finishing a scene of its own at each change of framebuffer.
bool gl_context::bind_held_targets_with(const view* v) {
    bool held = v && v == depth_view_;
    for (const view* c : colour_)
        held |= v && v == c;
    if (!held) return false;
    // The same uid key that apply_targets builds, stored as already applied, so the next draw
    // finds its targets in place and binds nothing.
    uint64_t key[max_targets + 1];
    for (uint32_t i = 0; i < max_targets; ++i)
        key[i] = colour_[i] ? colour_[i]->uid : 0;
    key[max_targets] = depth_view_ ? depth_view_->uid : 0;
    std::memcpy(applied_targets_, key, sizeof key);
    bind_framebuffer(framebuffer(colour_, max_targets, depth_view_));
    return true;
}

void gl_context::clear_target(view* target, const float* rgba) {
    if (!target || target->kind != view_kind::target || !target->tex()) return;
    GLint draw_buffer = 0;
    if (bind_held_targets_with(target)) {
        // The slot that holds the target is also the draw buffer to clear: a view in slot 2 is
        // cleared as draw buffer 2.
        while (colour_[draw_buffer] != target)
            ++draw_buffer;
    } else {
        // A view that is not held is cleared through a framebuffer of its own with the view in
        // slot 0, so draw_buffer stays 0.
        view* one[1] = {target};
        bind_framebuffer(framebuffer(one, 1, nullptr));
        applied_targets_[0] = ~0ull; // the next draw binds its own targets again
    }
    // Clears ignore the pipeline state in Direct3D: the colour mask and the scissor go back to their
    // state objects' values at the next draw.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    applied_blend_ = applied_raster_ = 0;
    glClearNamedFramebufferfv(applied_fbo_, GL_COLOR, draw_buffer, rgba);
    counters_.calls += 3;
    ++counters_.clears;
}

void gl_context::clear_depth_stencil(view* depth, uint32_t flags, float z, uint8_t stencil) {
    if (!depth || depth->kind != view_kind::depth || !depth->tex() || !flags) return;
    if (!bind_held_targets_with(depth)) {
        bind_framebuffer(framebuffer(nullptr, 0, depth));
        applied_targets_[0] = ~0ull;
    }
    // GL clears obey the write masks and the scissor, so all three are opened here. The two zeroed
    // ids make the next draw send the state objects' values again.
    glDepthMask(GL_TRUE);
    glStencilMask(0xff);
    glDisable(GL_SCISSOR_TEST);
    applied_depth_ = applied_raster_ = 0;
    // A stencil flag on d32_float is ignored: with both flags depth alone is cleared, and with the
    // stencil flag alone nothing is.
    const bool has_stencil = depth->tex()->desc.fmt != format::d32_float;
    if ((flags & clear_depth) && (flags & clear_stencil) && has_stencil)
        glClearNamedFramebufferfi(applied_fbo_, GL_DEPTH_STENCIL, 0, z, stencil);
    else if (flags & clear_depth)
        glClearNamedFramebufferfv(applied_fbo_, GL_DEPTH, 0, &z);
    else if (has_stencil) {
        const GLint s = stencil;
        glClearNamedFramebufferiv(applied_fbo_, GL_STENCIL, 0, &s);
    }
    counters_.calls += 4;
    ++counters_.clears;
}

// ---- resources --------------------------------------------------------------------------------------

bool gl_context::map(resource* r, uint32_t sub, map_type type, mapped* out) {
    *out = mapped{};
    if (!r) return false;
    // A buffer is reached in one of three ways: through its CPU copy, through a fresh place in the
    // ring for a discard, or through GL's own mapping if it is dynamic. unmap has to tell the
    // three apart again.
    if (r->kind == resource_kind::buffer) {
        auto* b = static_cast<buffer*>(r);
        if (b->cpu) {
            out->data = b->cpu;
        } else if (uint8_t* room = type == map_type::write_discard ? ring_take(b) : nullptr) {
            out->data = room;
        } else {
            if (b->desc.use != usage::dynamic) return false;
            // The current contents may be in the ring. They move first to the buffer's own
            // storage, which is what gets mapped and what later draws read. A map that is not a
            // discard is unsynchronized: GL does not wait, so the caller must leave alone the
            // bytes that earlier draws still use.
            ring_release(b);
            GLbitfield access = GL_MAP_WRITE_BIT;
            access |=
                type == map_type::write_discard ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT;
            out->data = static_cast<uint8_t*>(glMapNamedBufferRange(b->gl_name, 0, b->desc.bytes, access));
            ++counters_.calls;
        }
        out->row_pitch = out->depth_pitch = b->desc.bytes;
        return out->data != nullptr;
    }
    auto* t = static_cast<texture*>(r);
    // A texture without CPU memory cannot be mapped. A subresource number is slice * levels +
    // level: with 4 levels, 6 is level 2 of slice 1.
    if (!t->cpu || sub >= t->subresource_count()) return false;
    const uint32_t level = sub % t->desc.levels;
    out->data = t->cpu + t->cpu_offset(sub);
    out->row_pitch = t->row_pitch(level);
    out->depth_pitch = t->level_bytes(level) / t->level_depth(level);
    return true;
}

void gl_context::unmap(resource* r, uint32_t) {
    if (!r || r->kind != resource_kind::buffer) return;
    auto* b = static_cast<buffer*>(r);
    // Mirrors map: the CPU and ring paths never mapped this buffer's own storage, so there is
    // nothing to unmap.
    if (b->cpu || b->ring_offset != ~0u) return; // the ring stays mapped and coherent
    glUnmapNamedBuffer(b->gl_name);
    ++counters_.calls;
}

void gl_context::upload(texture* t, uint32_t sub, const box& b, const void* data, uint32_t row_pitch) {
    gl_format gf;
    if (!gl_format_of(t->desc.fmt, &gf)) return;
    const uint32_t level = sub % t->desc.levels, slice = sub / t->desc.levels;
    const GLsizei w = GLsizei(b.right - b.left), h = GLsizei(b.bottom - b.top), d = GLsizei(b.back - b.front);
    ++counters_.calls;
    if (format_is_block(t->desc.fmt)) {
        // Compressed sizes count whole 4 by 4 blocks: a 10 by 6 region is 3 * 2 = 6 blocks, or 48
        // bytes at 8 bytes a block.
        const GLsizei bytes = GLsizei(((w + 3) / 4) * ((h + 3) / 4) * format_bytes(t->desc.fmt));
        // The 3D entry point takes layered targets only (cubes among them); a plain 2D texture
        // refuses it.
        if (t->gl_target == GL_TEXTURE_2D)
            glCompressedTextureSubImage2D(t->gl_name, GLint(level), GLint(b.left), GLint(b.top), w, h,
                                          gf.internal, bytes, data);
        else
            glCompressedTextureSubImage3D(t->gl_name, GLint(level), GLint(b.left), GLint(b.top),
                                          GLint(slice + b.front), w, h, 1, gf.internal, bytes, data);
        return;
    }
    const uint32_t bpp = format_bytes(t->desc.fmt);
    // GL counts the row length in texels, so a pitch of 256 bytes at 4 bytes a texel is 64. Zero
    // means rows as wide as the region. The setting belongs to the context, so it goes back to 0
    // at the end for later transfers.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_pitch && bpp ? GLint(row_pitch / bpp) : 0);
    switch (t->gl_target) {
    case GL_TEXTURE_1D:
        glTextureSubImage1D(t->gl_name, GLint(level), GLint(b.left), w, gf.format, gf.type, data);
        break;
    case GL_TEXTURE_2D:
        glTextureSubImage2D(t->gl_name, GLint(level), GLint(b.left), GLint(b.top), w, h, gf.format, gf.type,
                            data);
        break;
    case GL_TEXTURE_3D:
        glTextureSubImage3D(t->gl_name, GLint(level), GLint(b.left), GLint(b.top), GLint(b.front), w, h, d,
                            gf.format, gf.type, data);
        break;
    default:
        // Arrays and cubes take the slice as z and one layer a call, while a 3D texture has its
        // depth in the box and starts at front.
        glTextureSubImage3D(t->gl_name, GLint(level), GLint(b.left), GLint(b.top), GLint(slice), w, h, 1,
                            gf.format, gf.type, data);
        break;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    counters_.calls += 2;
}

void gl_context::read(texture* t, uint32_t sub, const box& b, uint8_t* out, uint32_t bytes) {
    gl_format gf;
    if (!gl_format_of(t->desc.fmt, &gf)) return;
    const uint32_t level = sub % t->desc.levels, slice = sub / t->desc.levels;
    const bool arrayed =
        t->gl_target != GL_TEXTURE_2D && t->gl_target != GL_TEXTURE_1D && t->gl_target != GL_TEXTURE_3D;
    // z is the layer for arrays and cubes and the front plane for the other kinds. Rows land
    // without padding because of the pack alignment set in the constructor.
    const GLint z = arrayed ? GLint(slice) : GLint(b.front);
    const GLsizei depth = arrayed ? 1 : GLsizei(b.back - b.front);
    if (format_is_block(t->desc.fmt))
        glGetCompressedTextureSubImage(t->gl_name, GLint(level), GLint(b.left), GLint(b.top), z,
                                       GLsizei(b.right - b.left), GLsizei(b.bottom - b.top), depth,
                                       GLsizei(bytes), out);
    else
        glGetTextureSubImage(t->gl_name, GLint(level), GLint(b.left), GLint(b.top), z,
                             GLsizei(b.right - b.left), GLsizei(b.bottom - b.top), depth, gf.format, gf.type,
                             GLsizei(bytes), out);
    // GL packs depth above the stencil byte; the layer's callers read depth in the low 24 bits.
    if (t->desc.fmt == format::r24g8_typeless || t->desc.fmt == format::d24_unorm_s8_uint)
        for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
            uint32_t v;
            std::memcpy(&v, out + i, 4);
            // Rotates by 8 bits: 0x123456ab, which is depth 0x123456 above stencil 0xab, becomes
            // 0xab123456.
            v = (v >> 8) | (v << 24);
            std::memcpy(out + i, &v, 4);
        }
    ++counters_.calls;
}

namespace {
box whole(const texture* t, uint32_t sub) {
    const uint32_t level = sub % t->desc.levels;
    // The fields run left, top, front, right, bottom, back, and the far edges are exclusive.
    return box{0, 0, 0, t->level_width(level), t->level_height(level), t->level_depth(level)};
}
} // namespace

void gl_context::update_subresource(resource* r, uint32_t sub, const box* b, const void* data,
                                    uint32_t row_pitch, uint32_t) {
    if (!r || !data) return;
    if (r->kind == resource_kind::buffer) {
        auto* buf = static_cast<buffer*>(r);
        const uint32_t off = b ? b->left : 0;
        const uint32_t len = b ? b->right - b->left : buf->desc.bytes;
        // Compared by subtraction because off + len could wrap around: offset 200 with length 100
        // in 256 bytes fails, as 100 > 56.
        if (off > buf->desc.bytes || len > buf->desc.bytes - off) return;
        if (buf->cpu) {
            std::memcpy(buf->cpu + off, data, len);
        } else {
            // A partial update has to land on the current contents, and those may be in the ring.
            // Moving them out also makes later draws read the storage that is written here.
            ring_release(buf);
            glNamedBufferSubData(buf->gl_name, GLintptr(off), GLsizeiptr(len), data);
            ++counters_.calls;
        }
        return;
    }
    auto* t = static_cast<texture*>(r);
    if (sub >= t->subresource_count()) return;
    const box bx = b ? *b : whole(t, sub);
    if (t->cpu) {
        // A staging texture: rows copied into its packed memory.
        const uint32_t level = sub % t->desc.levels;
        const uint32_t bpp = format_bytes(t->desc.fmt), pitch = t->row_pitch(level);
        // The source starts at the box, not at the texture's corner: row y comes from row y - top
        // of data. A zero row_pitch means the rows follow each other directly.
        const uint32_t row = (bx.right - bx.left) * bpp;
        for (uint32_t y = bx.top; y < bx.bottom; ++y)
            std::memcpy(
                t->cpu + t->cpu_offset(sub) + size_t(y) * pitch + bx.left * bpp,
                static_cast<const uint8_t*>(data) + size_t(y - bx.top) * (row_pitch ? row_pitch : row), row);
        return;
    }
    upload(t, sub, bx, data, row_pitch);
}

void gl_context::copy_resource(resource* dst, resource* src) {
    if (!dst || !src || dst->kind != src->kind) return;
    if (dst->kind == resource_kind::buffer) {
        auto* d = static_cast<buffer*>(dst);
        auto* s = static_cast<buffer*>(src);
        // The smaller of the two sizes is copied, so neither buffer is overrun.
        const uint32_t n = d->desc.bytes < s->desc.bytes ? d->desc.bytes : s->desc.bytes;
        copy_buffer(d, 0, s, 0, n);
        return;
    }
    auto* s = static_cast<texture*>(src);
    const uint32_t count = static_cast<texture*>(dst)->subresource_count();
    for (uint32_t i = 0; i < count && i < s->subresource_count(); ++i)
        copy_subresource_region(dst, i, 0, 0, 0, src, i, nullptr);
}

namespace {
// Buffers outlive contexts and a later context takes them over: pass numbers are never reused.
std::atomic<uint32_t> g_ring_passes{0};
// The first number handed out is 1, so the mark of 0 that ring_destroy leaves on a buffer does not
// match a fresh pass.
uint32_t next_ring_pass() {
    return g_ring_passes.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

// Gives a discarded constant buffer a new place in one persistently mapped GL buffer, so the CPU
// can write while earlier draws still read the old place. Null means the ring does not apply, and
// map falls back to the buffer's own storage. A buffer with further bind flags besides
// bind_constant is turned away, since the other bindings use its own GL name.
uint8_t* gl_context::ring_take(buffer* b) {
    if (b->desc.use != usage::dynamic || b->desc.bind != bind_constant || b->desc.bytes > ring_.segment_bytes)
        return nullptr;
    if (!ring_.tried) {
        // Set before the attempt, so a driver that refuses persistent mapping is asked once and
        // not at each map.
        ring_.tried = true;
        ring_.pass = next_ring_pass();
        GLint align = 0;
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
        if (align > 0) ring_.align = uint32_t(align);
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        const GLsizeiptr bytes = GLsizeiptr(ring_.segments) * ring_.segment_bytes;
        glCreateBuffers(1, &ring_.name);
        glNamedBufferStorage(ring_.name, bytes, nullptr, flags);
        if (glGetError() == GL_NO_ERROR)
            ring_.base = static_cast<uint8_t*>(glMapNamedBufferRange(ring_.name, 0, bytes, flags));
        if (!ring_.base && ring_.name) {
            // Without the ring every write goes to the buffer's own storage, as before.
            glDeleteBuffers(1, &ring_.name);
            ring_.name = 0;
        }
        counters_.calls += 4;
    }
    if (!ring_.base) return nullptr;
    // Rounds head up to the uniform offset alignment: with head 300 and alignment 256, (300 + 255)
    // / 256 * 256 = 512.
    uint32_t at = (ring_.head + ring_.align - 1) / ring_.align * ring_.align;
    const uint32_t end = (ring_.segment + 1) * ring_.segment_bytes;
    // An allocation does not span two segments, since segments are guarded one by one. What is
    // left at the end of this one stays unused, and after the last segment comes the first again.
    if (at + b->desc.bytes > end) {
        ring_enter((ring_.segment + 1) % ring_.segments);
        at = ring_.segment * ring_.segment_bytes;
    }
    ring_.head = at + b->desc.bytes;
    b->ring_offset = at;
    ++counters_.ring_writes;
    // Listed once per pass however often it is rewritten, with a reference so that it still exists
    // when the segment is cleared out. ring_enter changes the pass number, which makes the next
    // write list the buffer again, in the new segment.
    if (b->ring_mark != ring_.pass) {
        b->ring_mark = ring_.pass;
        b->add_ref();
        ring_.written[ring_.segment].push_back(b);
    }
    return ring_.base + at;
}

void gl_context::ring_enter(uint32_t segment) {
    // The guard was set when the segment before this one was entered, after the last use of these
    // places. Waiting on it keeps the CPU from overwriting constants that a queued draw has yet to
    // read. The flush bit sends the fence to the GPU, since an unsent fence would not be
    // signalled; the limit is 5,000,000,000 ns, or 5 seconds.
    if (GLsync guard = ring_.guards[segment]) {
        glClientWaitSync(guard, GL_SYNC_FLUSH_COMMANDS_BIT, 5000000000ull);
        glDeleteSync(guard);
        ring_.guards[segment] = nullptr;
        counters_.calls += 2;
    }
    // These buffers were moved out when the previous segment was entered, or have been rewritten
    // elsewhere, so their listing has served its purpose. Dropping its references may destroy some
    // of them.
    std::vector<buffer*>& listed = ring_.written[segment];
    for (buffer* b : listed)
        b->release();
    listed.clear();
    ring_.segment = segment;
    ring_.pass = next_ring_pass();
    // The segment after this one is entered next: what still lives there moves out now, and its
    // guard waits for every draw issued until then.
    const uint32_t next = (segment + 1) % ring_.segments;
    const uint32_t first = next * ring_.segment_bytes;
    // The range test passes over a listed buffer that was rewritten since: its live contents are
    // in another segment and can stay there.
    for (buffer* b : ring_.written[next])
        if (b->ring_offset != ~0u && b->ring_offset >= first && b->ring_offset < first + ring_.segment_bytes)
            ring_release(b);
    if (ring_.guards[next]) glDeleteSync(ring_.guards[next]);
    // Placed after the copies above, because they read the segment too. With nothing listed there
    // is no use to wait for, so no fence is made.
    ring_.guards[next] =
        ring_.written[next].empty() ? nullptr : glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ++counters_.calls;
}

void gl_context::ring_release(buffer* b) {
    if (!b || b->ring_offset == ~0u) return;
    // The GPU does the copy in command order, so draws issued earlier keep the contents they were
    // given. Clearing the offset afterwards makes apply_resources see a change and bind the
    // buffer's own storage.
    glCopyNamedBufferSubData(ring_.name, b->gl_name, GLintptr(b->ring_offset), 0, GLsizeiptr(b->desc.bytes));
    b->ring_offset = ~0u;
    ++counters_.calls;
}

void gl_context::ring_destroy() {
    // A buffer can be listed in several segments, with a reference for each listing. The first
    // visit moves its contents out and later ones find nothing to move. The release comes last
    // because it may destroy the buffer.
    for (uint32_t i = 0; i < ring_.segments; ++i) {
        for (buffer* b : ring_.written[i]) {
            ring_release(b);
            b->ring_mark = 0;
            b->release();
        }
        ring_.written[i].clear();
        if (ring_.guards[i]) glDeleteSync(ring_.guards[i]);
        ring_.guards[i] = nullptr;
    }
    if (ring_.name) glDeleteBuffers(1, &ring_.name);
    // Back to the initial state, with tried cleared, so a later ring_take would build a new ring.
    ring_ = uniform_ring{};
}

void gl_context::copy_buffer(buffer* d, uint32_t doff, buffer* s, uint32_t soff, uint32_t n) {
    // Both sides leave the ring first, so the copies below deal with the buffers' own storage. The
    // source must bring its current contents, and the destination must keep the bytes around a
    // partial copy.
    ring_release(d);
    ring_release(s);
    // Memory to memory uses memmove because both sides can be the same buffer with overlapping
    // ranges. Reading from GL into memory waits until the GPU has finished writing the source.
    if (d->cpu && s->cpu)
        std::memmove(d->cpu + doff, s->cpu + soff, n);
    else if (d->cpu)
        glGetNamedBufferSubData(s->gl_name, GLintptr(soff), GLsizeiptr(n), d->cpu + doff);
    else if (s->cpu)
        glNamedBufferSubData(d->gl_name, GLintptr(doff), GLsizeiptr(n), s->cpu + soff);
    else
        glCopyNamedBufferSubData(s->gl_name, d->gl_name, GLintptr(soff), GLintptr(doff), GLsizeiptr(n));
    ++counters_.calls;
}

void gl_context::copy_subresource_region(resource* dst, uint32_t dst_sub, uint32_t x, uint32_t y, uint32_t z,
                                         resource* src, uint32_t src_sub, const box* b) {
    if (!dst || !src || dst->kind != src->kind) return;
    if (dst->kind == resource_kind::buffer) {
        auto* d = static_cast<buffer*>(dst);
        auto* s = static_cast<buffer*>(src);
        // For buffers the box's left and right are byte offsets and x is the byte offset in the
        // destination; y and z are ignored. A copy that would pass the end of either buffer is
        // dropped whole, not clipped.
        const uint32_t soff = b ? b->left : 0;
        const uint32_t n = b ? b->right - b->left : s->desc.bytes;
        if (soff > s->desc.bytes || n > s->desc.bytes - soff || x > d->desc.bytes || n > d->desc.bytes - x)
            return;
        copy_buffer(d, x, s, soff, n);
        return;
    }
    auto* d = static_cast<texture*>(dst);
    auto* s = static_cast<texture*>(src);
    if (dst_sub >= d->subresource_count() || src_sub >= s->subresource_count()) return;
    const box sb = b ? *b : whole(s, src_sub);
    const uint32_t w = sb.right - sb.left, h = sb.bottom - sb.top;
    const uint32_t bpp = format_bytes(s->desc.fmt);
    if (d->cpu && s->cpu) {
        const uint32_t dl = dst_sub % d->desc.levels, sl = src_sub % s->desc.levels;
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(d->cpu + d->cpu_offset(dst_sub) + size_t(y + r) * d->row_pitch(dl) + x * bpp,
                        s->cpu + s->cpu_offset(src_sub) + size_t(sb.top + r) * s->row_pitch(sl) +
                            sb.left * bpp,
                        w * bpp);
    } else if (d->cpu) {
        // Read-back: the region into the staging texture's packed rows.
        const uint32_t dl = dst_sub % d->desc.levels;
        // A whole level is read straight into the staging memory. A smaller region goes through a
        // temporary buffer and is then copied row by row, because read() packs its rows and has no
        // destination pitch.
        if (x == 0 && y == 0 && w == d->level_width(dl) && h == d->level_height(dl)) {
            read(s, src_sub, sb, d->cpu + d->cpu_offset(dst_sub), d->level_bytes(dl));
        } else {
            // In a block format a row is a row of blocks: a 10 by 6 region has 2 rows of 3 blocks.
            const uint32_t rows = format_is_block(s->desc.fmt) ? (h + 3) / 4 : h;
            const uint32_t row = format_is_block(s->desc.fmt) ? ((w + 3) / 4) * bpp : w * bpp;
            uint8_t* tmp = new uint8_t[size_t(rows) * row];
            read(s, src_sub, sb, tmp, rows * row);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(d->cpu + d->cpu_offset(dst_sub) + size_t(y + r) * d->row_pitch(dl) + x * bpp,
                            tmp + r * row, row);
            delete[] tmp;
        }
    } else if (s->cpu) {
        const uint32_t sl = src_sub % s->desc.levels;
        const uint8_t* from =
            s->cpu + s->cpu_offset(src_sub) + size_t(sb.top) * s->row_pitch(sl) + sb.left * bpp;
        upload(d, dst_sub, box{x, y, z, x + w, y + h, z + 1}, from, s->row_pitch(sl));
    } else {
        const uint32_t dl = dst_sub % d->desc.levels, sl = src_sub % s->desc.levels;
        // glCopyImageSubData counts layers, cube faces and depth planes in one z coordinate, so
        // the slice and the box's front are added. An empty depth range still copies one plane.
        const uint32_t ds = dst_sub / d->desc.levels, ss = src_sub / s->desc.levels;
        glCopyImageSubData(s->gl_name, s->gl_target, GLint(sl), GLint(sb.left), GLint(sb.top),
                           GLint(ss + sb.front), d->gl_name, d->gl_target, GLint(dl), GLint(x), GLint(y),
                           GLint(ds + z), GLsizei(w), GLsizei(h),
                           GLsizei(sb.back - sb.front ? sb.back - sb.front : 1));
        ++counters_.calls;
    }
}

void gl_context::begin(query* q) {
    if (!q) return;
    // The name is made at first use. end() and get_data() take a missing name to mean that the
    // query never began, and do nothing.
    if (!q->gl_name) glGenQueries(1, &q->gl_name);
    if (!q->gl_name) return;
    glBeginQuery(q->predicate ? GL_ANY_SAMPLES_PASSED : GL_SAMPLES_PASSED, q->gl_name);
    ++counters_.calls;
}
void gl_context::end(query* q) {
    if (!q || !q->gl_name) return;
    glEndQuery(q->predicate ? GL_ANY_SAMPLES_PASSED : GL_SAMPLES_PASSED);
    ++counters_.calls;
}
bool gl_context::get_data(query* q, uint64_t* out) {
    if (!q || !q->gl_name) return false;
    GLuint available = 0;
    // Asks first whether the result is there, because fetching it too early would stall until the
    // GPU gets to it. False can thus mean that the caller should ask again later. The value is a
    // sample count, or 0 or 1 for a predicate query.
    glGetQueryObjectuiv(q->gl_name, GL_QUERY_RESULT_AVAILABLE, &available);
    ++counters_.calls;
    if (!available) return false;
    GLuint64 v = 0;
    glGetQueryObjectui64v(q->gl_name, GL_QUERY_RESULT, &v);
    ++counters_.calls;
    if (out) *out = v;
    return true;
}

// Drops what the context believes about GL's state, so the next draw compares against values that
// do not match and sends its own again. Blend, depth and rasterizer get 0 because no object counts
// as 1 there; most of the others get all ones because 0 already means nothing bound.
void gl_context::forget_applied() {
    applied_blend_ = applied_depth_ = applied_raster_ = 0;
    applied_ref_ = ~0u;
    blend_factor_dirty_ = true;
    for (uint64_t& p : applied_programs_)
        p = ~0ull;
    applied_topology_ = ~0u;
    for (uint64_t& u : applied_units_)
        u = ~0ull;
    for (uint64_t& u : applied_samplers_)
        u = ~0ull;
    for (uint64_t& u : applied_blocks_)
        u = ~0ull;
    for (uint32_t& u : applied_block_offsets_)
        u = ~0u;
    applied_layout_ = ~0ull;
    for (uint64_t& u : applied_vbs_)
        u = ~0ull;
    applied_ib_ = ~0ull;
    applied_targets_[0] = ~0ull;
    applied_fbo_ = GLuint(-1);
    applied_viewport_ = viewport{-1, -1, -1, -1, -1, -1};
}

void gl_context::flush() {
    glFlush();
    ++counters_.calls;
}

void gl_context::blit_to_window(texture* t, uint32_t window_w, uint32_t window_h) {
    // A framebuffer for the buffer as read source; keyed by a view made once per buffer.
    if (!present_view_ || present_view_->res != t) {
        // The cached view keeps a reference on its texture until another texture is presented or
        // release_bindings runs.
        if (present_view_) present_view_->release();
        present_view_ = new_view(t);
    }
    view* one[1] = {present_view_};
    // framebuffer() returns a name without binding it, and the blit takes both framebuffers by
    // name, so the draw binding stays as applied_fbo_ records it.
    const GLuint src = framebuffer(one, 1, nullptr);
    // A blit is cut by the scissor test, so the test goes off. The zeroed id makes the next draw
    // set it again from the rasterizer state.
    glDisable(GL_SCISSOR_TEST);
    applied_raster_ = 0;
    // The buffer's bytes go to the window as they are (a window surface may be sRGB-capable).
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Row 0 of the buffer is the top of the picture; row 0 of the window is its bottom.
    glBlitNamedFramebuffer(src, 0, 0, 0, GLint(t->desc.width), GLint(t->desc.height), 0, GLint(window_h),
                           GLint(window_w), 0, GL_COLOR_BUFFER_BIT,
                           (window_w == t->desc.width && window_h == t->desc.height) ? GL_NEAREST
                                                                                     : GL_LINEAR);
    glEnable(GL_FRAMEBUFFER_SRGB);
    counters_.calls += 4;
}

} // namespace plat::gpu::detail
