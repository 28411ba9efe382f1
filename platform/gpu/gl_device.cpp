// The device: objects made in whichever context the creating thread has (gl_scope).
#include "platform/gpu/gl_internal.h"

#include <cstdlib>
#include <cstring>

namespace plat::gpu {

using namespace detail;

// ---- objects -------------------------------------------------------------------------------------

uint64_t device_child::next_uid() {
    // Ids count up from 1, because fetch_add returns the value before the addition. Zero is
    // therefore free to mean "nothing" in the context's applied_ fields. The order is relaxed
    // because only uniqueness matters: an id publishes no other data between threads.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// fetch_sub returns the old count, so one is taken off again to get the count that remains: 2
// before gives 1, 1 before gives 0 and deletes. The acquire-release order makes writes done by
// other holders before their last release visible to the thread that runs the destructor.
uint32_t device_child::release() {
    const uint32_t n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    // After a delete only the local n may be touched; refs_ is already gone.
    return n;
}

// The slot owns a reference to its companion, and passing null empties it.
void device_child::set_companion(companion role, object* o) {
    object*& slot = companions_[uint32_t(role)];
    // The new object is referenced before the old one is released. When both are the same object
    // and the slot holds its last reference, the other order would destroy it just before it is
    // stored again.
    if (o) o->add_ref();
    if (slot) slot->release();
    slot = o;
}

// This base destructor runs after that of the derived object, so a buffer or texture has given up
// its own storage by the time its companions lose their references.
device_child::~device_child() {
    for (object*& c : companions_)
        if (c) {
            c->release();
            c = nullptr;
        }
}

query::~query() {
    // Query objects belong to the context that made them (share groups do not share them): the
    // name is the immediate context's, deleted only where that context is current (else the
    // context's own end takes it).
    if (gl_name && immediate_bound()) glDeleteQueries(1, &gl_name);
}

// A staging buffer lives in cpu and has no GL name, so it returns early and needs no context. The
// other kinds have a null cpu after creation, which free accepts.
buffer::~buffer() {
    std::free(cpu);
    if (!gl_name) return;
    gl_scope s;
    if (s.ok()) glDeleteBuffers(1, &gl_name);
}

texture::~texture() {
    std::free(cpu);
    if (!gl_name) return;
    // The last reference may be dropped on any thread, so a context is obtained here for the
    // delete rather than assumed to be bound.
    gl_scope s;
    if (s.ok()) glDeleteTextures(1, &gl_name);
}

view::~view() {
    // The serial is reported dead while the resource is still held; releasing the resource comes
    // last because it may destroy the texture or buffer.
    view_died(serial);
    if (res) res->release();
}

shader::~shader() {
    if (!gl_program) return;
    gl_scope s;
    if (s.ok()) glDeleteProgram(gl_program);
}

sampler_state::~sampler_state() {
    if (!gl_name) return;
    gl_scope s;
    if (s.ok()) glDeleteSamplers(1, &gl_name);
}

// Each level halves the one before, rounding down, and never goes below 1. A width of 5 gives 5,
// 2, 1 for levels 0 to 2, and a 256x64 texture keeps height 1 after its seventh level.
uint32_t texture::level_width(uint32_t level) const {
    const uint32_t w = desc.width >> level;
    return w ? w : 1;
}
uint32_t texture::level_height(uint32_t level) const {
    const uint32_t h = desc.height >> level;
    return h ? h : 1;
}
uint32_t texture::level_depth(uint32_t level) const {
    // Only 3D textures shrink in depth. Array slices and cube faces are separate subresources and
    // are counted in cpu_offset, not here.
    if (desc.dim != dimension::texture3d) return 1;
    const uint32_t d = desc.depth >> level;
    return d ? d : 1;
}
// Bytes in one tightly packed row. For block formats a row is a row of 4x4 blocks, rounded up: a
// width of 10 needs 3 blocks, so bc1 at 8 bytes a block gives 24.
uint32_t texture::row_pitch(uint32_t level) const {
    const uint32_t w = level_width(level);
    if (format_is_block(desc.fmt)) return ((w + 3) / 4) * format_bytes(desc.fmt);
    return w * format_bytes(desc.fmt);
}
// Rows of blocks round up in the same way as columns. A 10x10 bc1 level takes 24 * 3 = 72 bytes,
// while the same level at 4 bytes a pixel takes 40 * 10 = 400.
uint32_t texture::level_bytes(uint32_t level) const {
    const uint32_t h = level_height(level);
    const uint32_t rows = format_is_block(desc.fmt) ? (h + 3) / 4 : h;
    return row_pitch(level) * rows * level_depth(level);
}
// Subresources lie one after another, all levels of slice 0 first, then those of slice 1. With 4x4
// pixels of 4 bytes and 3 levels, a slice takes 64 + 16 + 4 = 84 bytes, so subresource 4 (slice 1,
// level 1) starts at 84 + 64 = 148.
size_t texture::cpu_offset(uint32_t subresource) const {
    size_t off = 0;
    // An index at or past the end stops at the total size, which is how create_texture learns how
    // much to allocate. desc.levels must already be nonzero, since the modulo divides by it.
    for (uint32_t i = 0; i < subresource && i < subresource_count(); ++i)
        off += level_bytes(i % desc.levels);
    return off;
}

// ---- formats -------------------------------------------------------------------------------------

uint32_t format_bytes(format f) {
    switch (f) {
    case format::r32g32b32a32_float:
        return 16;
    case format::r32g32b32_float:
        return 12;
    case format::r16g16b16a16_float:
    case format::r16g16b16a16_unorm:
    case format::r16g16b16a16_sint:
    case format::r32g32_float:
    case format::r32g8x24_typeless:
    case format::d32_float_s8x24_uint:
    case format::r32_float_x8x24_typeless:
    case format::bc1_unorm:
    case format::bc1_unorm_srgb:
        return 8;
    case format::bc3_unorm:
    case format::bc3_unorm_srgb:
        return 16;
    case format::r8g8_unorm:
    case format::r16_uint:
        return 2;
    case format::r8_unorm:
    case format::a8_unorm:
        return 1;
    case format::unknown:
        return 0;
    // Formats not named above count as 4 bytes, so a new format of another size needs its own case
    // here or the pitches and offsets built on it will be wrong.
    default:
        return 4;
    }
}

bool format_is_block(format f) {
    return f == format::bc1_unorm || f == format::bc1_unorm_srgb || f == format::bc3_unorm ||
           f == format::bc3_unorm_srgb;
}

// Typeless formats answer false here. A texture bound for depth has had its typeless format
// replaced by depth_format_of before it is stored, so its desc.fmt answers true.
bool format_is_depth(format f) {
    return f == format::d24_unorm_s8_uint || f == format::d32_float || f == format::d32_float_s8x24_uint;
}

namespace detail {

// Fills in the internal format for storage, then the format and type that describe pixels in
// client memory. It returns false, leaving o untouched, for formats that textures cannot use here;
// some of those, such as r16g16_sint, are still accepted as vertex input by attribute_of.
bool gl_format_of(format f, gl_format* o) {
    switch (f) {
    case format::r32g32b32a32_float:
        *o = {GL_RGBA32F, GL_RGBA, GL_FLOAT};
        return true;
    case format::r32g32b32_float:
        *o = {GL_RGB32F, GL_RGB, GL_FLOAT};
        return true;
    case format::r16g16b16a16_float:
        *o = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        return true;
    case format::r32g32_float:
        *o = {GL_RG32F, GL_RG, GL_FLOAT};
        return true;
    case format::r8g8b8a8_typeless:
    case format::r8g8b8a8_unorm:
        *o = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        return true;
    // Storage is the same as for RGBA; only the client order differs, so GL swaps red and blue
    // during transfers.
    case format::b8g8r8a8_unorm:
        *o = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
        return true;
    case format::r8g8b8a8_unorm_srgb:
        *o = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
        return true;
    case format::r8g8b8a8_uint:
        *o = {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE};
        return true;
    case format::r8g8b8a8_snorm:
        *o = {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE};
        return true;
    case format::r16g16_float:
        *o = {GL_RG16F, GL_RG, GL_HALF_FLOAT};
        return true;
    case format::r16g16_uint:
        *o = {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT};
        return true;
    case format::r32_float:
        *o = {GL_R32F, GL_RED, GL_FLOAT};
        return true;
    case format::r32_uint:
        *o = {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT};
        return true;
    case format::r8g8_unorm:
        *o = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
        return true;
    case format::r16_uint:
        *o = {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT};
        return true;
    case format::r8_unorm:
    // Alpha-only pixels are kept in the red channel. create_texture adds a swizzle so that shaders
    // still find the value in alpha.
    case format::a8_unorm:
        *o = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
        return true;
    // The typeless and shader-readable relatives of a depth format map to the same depth storage,
    // so one texture can be both rendered to and sampled.
    case format::r32_typeless:
    case format::d32_float:
        *o = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
        return true;
    case format::r24g8_typeless:
    case format::d24_unorm_s8_uint:
    case format::r24_unorm_x8_typeless:
        *o = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
        return true;
    case format::r32g8x24_typeless:
    case format::d32_float_s8x24_uint:
    case format::r32_float_x8x24_typeless:
        *o = {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV};
        return true;
    // Compressed uploads are described by the internal format alone, so the client format and type
    // stay 0.
    case format::bc1_unorm:
        *o = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0};
        return true;
    case format::bc1_unorm_srgb:
        *o = {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 0};
        return true;
    case format::bc3_unorm:
        *o = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0};
        return true;
    case format::bc3_unorm_srgb:
        *o = {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0};
        return true;
    default:
        return false;
    }
}

GLenum compare_gl(compare c) {
    switch (c) {
    case compare::never:
        return GL_NEVER;
    case compare::less:
        return GL_LESS;
    case compare::equal:
        return GL_EQUAL;
    case compare::less_equal:
        return GL_LEQUAL;
    case compare::greater:
        return GL_GREATER;
    case compare::not_equal:
        return GL_NOTEQUAL;
    case compare::greater_equal:
        return GL_GEQUAL;
    // compare::always lands here, and so does any value outside the enumeration.
    default:
        return GL_ALWAYS;
    }
}

namespace {

// A typeless colour format made for depth is the matching depth format.
format depth_format_of(format f) {
    switch (f) {
    case format::r32_typeless:
        return format::d32_float;
    case format::r24g8_typeless:
        return format::d24_unorm_s8_uint;
    case format::r32g8x24_typeless:
        return format::d32_float_s8x24_uint;
    default:
        return f;
    }
}

// Counts the levels down to 1x1x1, taking the largest side: 256x64 halves eight times and gives 9
// levels, and 5x3 goes 5, 2, 1 and gives 3. Callers pass 1 as the depth of textures that are not
// 3D, so that it cannot lengthen the chain.
uint32_t full_chain(uint32_t w, uint32_t h, uint32_t d) {
    uint32_t m = w > h ? w : h;
    if (d > m) m = d;
    uint32_t n = 1;
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

GLenum shader_type(stage s) {
    switch (s) {
    case stage::pixel:
        return GL_FRAGMENT_SHADER;
    case stage::vertex:
        return GL_VERTEX_SHADER;
    case stage::hull:
        return GL_TESS_CONTROL_SHADER;
    case stage::domain:
        return GL_TESS_EVALUATION_SHADER;
    case stage::geometry:
        return GL_GEOMETRY_SHADER;
    default:
        return GL_COMPUTE_SHADER;
    }
}

GLenum address_gl(address a) {
    switch (a) {
    case address::mirror:
        return GL_MIRRORED_REPEAT;
    case address::clamp:
        return GL_CLAMP_TO_EDGE;
    case address::border:
        return GL_CLAMP_TO_BORDER;
    default:
        return GL_REPEAT;
    }
}

// Normalized integers reach the shader as floats, an unsigned byte of 255 reading as 1.0. The
// integer flag marks formats whose values must arrive as whole numbers, which GL sets up through a
// different attribute call.
struct attribute_format {
    uint32_t components;
    GLenum type;
    bool normalized, integer;
};
bool attribute_of(format f, attribute_format* o) {
    switch (f) {
    case format::r32g32b32a32_float:
        *o = {4, GL_FLOAT, false, false};
        return true;
    case format::r32g32b32_float:
        *o = {3, GL_FLOAT, false, false};
        return true;
    case format::r32g32_float:
        *o = {2, GL_FLOAT, false, false};
        return true;
    case format::r32_float:
        *o = {1, GL_FLOAT, false, false};
        return true;
    case format::r16g16b16a16_float:
        *o = {4, GL_HALF_FLOAT, false, false};
        return true;
    case format::r16g16_float:
        *o = {2, GL_HALF_FLOAT, false, false};
        return true;
    case format::r8g8b8a8_unorm:
        *o = {4, GL_UNSIGNED_BYTE, true, false};
        return true;
    // GL takes GL_BGRA in place of a component count to swap red and blue on fetch. It permits
    // this for unsigned bytes only when they are normalized.
    case format::b8g8r8a8_unorm:
        *o = {GL_BGRA, GL_UNSIGNED_BYTE, true, false};
        return true;
    case format::r8g8b8a8_snorm:
        *o = {4, GL_BYTE, true, false};
        return true;
    case format::r8g8b8a8_uint:
        *o = {4, GL_UNSIGNED_BYTE, false, true};
        return true;
    case format::r16g16_uint:
        *o = {2, GL_UNSIGNED_SHORT, false, true};
        return true;
    case format::r16g16_sint:
        *o = {2, GL_SHORT, false, true};
        return true;
    case format::r16g16_unorm:
        *o = {2, GL_UNSIGNED_SHORT, true, false};
        return true;
    case format::r16g16b16a16_unorm:
        *o = {4, GL_UNSIGNED_SHORT, true, false};
        return true;
    case format::r16g16b16a16_sint:
        *o = {4, GL_SHORT, false, true};
        return true;
    case format::r32_uint:
        *o = {1, GL_UNSIGNED_INT, false, true};
        return true;
    default:
        return false;
    }
}

class gl_device final : public device {
  public:
    explicit gl_device(feature_level l) : level_(l) {}
    feature_level level() const override { return level_; }

    // The arguments are checked before anything is allocated, so these early returns have nothing
    // to undo. On success the caller owns the returned reference.
    buffer* create_buffer(const buffer_desc& d, const void* data) override {
        if (d.bytes == 0) {
            set_error("buffer of 0 bytes");
            return nullptr;
        }
        if ((d.bind & bind_unordered_access) && level_ < feature_level::level_11_0) {
            set_error("unordered access needs feature level 11_0");
            return nullptr;
        }
        if (d.use == usage::immutable && !data) {
            set_error("immutable buffer without data");
            return nullptr;
        }
        auto* b = new buffer;
        b->desc = d;
        // Staging buffers are plain zeroed memory for the CPU to read and write, so they are made
        // without a GL context.
        if (d.use == usage::staging) {
            b->cpu = static_cast<uint8_t*>(std::calloc(1, d.bytes));
            if (!b->cpu) {
                b->release();
                set_error("no memory for a staging buffer of %u bytes", d.bytes);
                return nullptr;
            }
            if (data) std::memcpy(b->cpu, data, d.bytes);
            return b;
        }
        gl_scope s;
        if (!s.ok()) {
            b->release();
            return nullptr;
        }
        glCreateBuffers(1, &b->gl_name);
        // Storage flags are fixed for the buffer's life. Immutable buffers keep 0, so their
        // contents must come with the creation call; default ones accept sub-data updates, and
        // dynamic ones can also be mapped for writing.
        GLbitfield flags = 0;
        if (d.use == usage::default_) flags = GL_DYNAMIC_STORAGE_BIT;
        if (d.use == usage::dynamic) flags = GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT;
        glNamedBufferStorage(b->gl_name, d.bytes, data, flags);
        if (glGetError() != GL_NO_ERROR) {
            // Releasing the only reference runs the destructor, which deletes the GL name, so the
            // failure path needs no cleanup of its own.
            b->release();
            set_error("buffer storage of %u bytes refused", d.bytes);
            return nullptr;
        }
        return b;
    }

    texture* create_texture(const texture_desc& in, const subresource_data* data) override {
        // The description is copied and then normalised. The texture keeps the adjusted copy, so
        // level_bytes, cpu_offset and the upload loop can rely on nonzero levels and slices.
        texture_desc d = in;
        gl_format gf;
        // This must come before the format lookup and before desc is stored, so that the texture
        // is known by its depth format from the start.
        if (d.bind & bind_depth_stencil) d.fmt = depth_format_of(d.fmt);
        if (!gl_format_of(d.fmt, &gf) || d.width == 0 || d.height == 0) {
            set_error("texture: format %u or size %ux%u not supported", uint32_t(d.fmt), d.width, d.height);
            return nullptr;
        }
        if ((d.bind & bind_unordered_access) && level_ < feature_level::level_11_0) {
            set_error("unordered access needs feature level 11_0");
            return nullptr;
        }
        // Zero levels asks for the full mip chain.
        if (d.levels == 0)
            d.levels = full_chain(d.width, d.height, d.dim == dimension::texture3d ? d.depth : 1);
        if (d.slices == 0) d.slices = 1;
        if (d.dim == dimension::texture1d) d.height = 1;
        auto* t = new texture;
        t->desc = d;
        if (d.use == usage::staging) {
            // The offset one past the last subresource is the size of the whole texture.
            const size_t bytes = t->cpu_offset(t->subresource_count());
            t->cpu = static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1));
            if (!t->cpu) {
                t->release();
                set_error("no memory for a staging texture");
                return nullptr;
            }
            if (data)
                for (uint32_t i = 0; i < t->subresource_count(); ++i)
                    if (data[i].data)
                        std::memcpy(t->cpu + t->cpu_offset(i), data[i].data, t->level_bytes(i % d.levels));
            return t;
        }
        gl_scope s;
        if (!s.ok()) {
            t->release();
            return nullptr;
        }
        // Slices of a cube count faces: 6 make a plain cube map and 12 make a cube array of two.
        const bool cube = (d.misc & misc_cube) != 0;
        GLenum target = GL_TEXTURE_2D;
        if (d.dim == dimension::texture1d) target = d.slices > 1 ? GL_TEXTURE_1D_ARRAY : GL_TEXTURE_1D;
        if (d.dim == dimension::texture2d) {
            if (cube)
                target = d.slices > 6 ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP;
            else
                target = d.slices > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
        }
        if (d.dim == dimension::texture3d) target = GL_TEXTURE_3D;
        t->gl_target = target;
        glCreateTextures(target, 1, &t->gl_name);
        // GL keeps errors until they are read, so older ones are drained here. Otherwise the check
        // after the storage call could blame this texture for an earlier failure.
        while (glGetError() != GL_NO_ERROR) {
        }
        switch (target) {
        case GL_TEXTURE_1D:
            glTextureStorage1D(t->gl_name, d.levels, gf.internal, d.width);
            break;
        // A 1D array passes its slice count where a 2D texture passes its height.
        case GL_TEXTURE_1D_ARRAY:
            glTextureStorage2D(t->gl_name, d.levels, gf.internal, d.width, d.slices);
            break;
        case GL_TEXTURE_2D:
        // A plain cube map is sized like a 2D texture, because GL adds the six faces itself.
        case GL_TEXTURE_CUBE_MAP:
            glTextureStorage2D(t->gl_name, d.levels, gf.internal, d.width, d.height);
            break;
        case GL_TEXTURE_3D:
            glTextureStorage3D(t->gl_name, d.levels, gf.internal, d.width, d.height, d.depth);
            break;
        // 2D arrays and cube arrays remain; both take the slice count as depth, and for a cube
        // array that count is in faces.
        default:
            glTextureStorage3D(t->gl_name, d.levels, gf.internal, d.width, d.height, d.slices);
            break;
        }
        if (glGetError() != GL_NO_ERROR) {
            t->release();
            set_error("texture storage refused (format %u, %ux%u)", uint32_t(d.fmt), d.width, d.height);
            return nullptr;
        }
        // GL wants the index of the last level, not the count: 9 levels give 8.
        glTextureParameteri(t->gl_name, GL_TEXTURE_MAX_LEVEL, GLint(d.levels - 1));
        if (d.fmt == format::a8_unorm) {
            // Sampling yields (0, 0, 0, value), the value coming from the red channel that holds
            // it.
            const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
            glTextureParameteriv(t->gl_name, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
        if (data) {
            // A 3D texture has one subresource per level, and a single upload covers its whole
            // depth; other textures upload each slice on its own.
            const uint32_t faces = d.dim == dimension::texture3d ? 1 : d.slices;
            for (uint32_t f = 0; f < faces; ++f)
                for (uint32_t l = 0; l < d.levels; ++l) {
                    // The caller's array is ordered like cpu_offset: with 3 levels, level 1 of
                    // slice 2 is entry 1 + 2 * 3 = 7. Entries without data are skipped and leave
                    // that level's contents undefined.
                    const subresource_data& sd = data[l + f * d.levels];
                    if (!sd.data) continue;
                    upload(t, gf, l, f, sd.data, sd.row_pitch);
                }
        }
        return t;
    }

    // A view is only a record of a resource and how to see it. No GL object is made here, so no
    // context is needed.
    view* create_view(view_kind k, resource* r, const view_desc* d) override {
        if (!r) {
            set_error("view of no resource");
            return nullptr;
        }
        if (k == view_kind::unordered && level_ < feature_level::level_11_0) {
            set_error("unordered-access views need feature level 11_0");
            return nullptr;
        }
        if (r->kind == resource_kind::texture) {
            auto* t = static_cast<texture*>(r);
            // Each kind of view needs the matching bind flag from the texture's creation. Staging
            // textures are refused whatever their flags, as they have no GL name to bind.
            const uint32_t need = k == view_kind::shader   ? bind_shader_resource
                                  : k == view_kind::target ? bind_render_target
                                  : k == view_kind::depth  ? bind_depth_stencil
                                                           : bind_unordered_access;
            if (!(t->desc.bind & need) || t->desc.use == usage::staging) {
                set_error("the texture is not made for this view");
                return nullptr;
            }
        } else if (k != view_kind::shader && k != view_kind::unordered) {
            set_error("buffers have no target views");
            return nullptr;
        }
        auto* v = new view;
        v->kind = k;
        // Without a description the view keeps the defaults of view_desc.
        if (d) v->desc = *d;
        // The view holds its resource alive until ~view releases it, so the caller may drop the
        // resource first.
        r->add_ref();
        v->res = r;
        // The serial comes from the uid counter, which does not hand out a number twice. A cache
        // keyed by it cannot mistake a new view for a dead one, as it could with a reused address.
        v->serial = v->uid;
        return v;
    }

    shader* create_shader(stage st, const shader_source& src) override {
        if ((st == stage::hull || st == stage::domain || st == stage::compute) &&
            level_ < feature_level::level_11_0) {
            set_error("hull, domain and compute shaders need feature level 11_0");
            return nullptr;
        }
        if (!src.glsl) {
            set_error("shader without source");
            return nullptr;
        }
        gl_scope s;
        if (!s.ok()) return nullptr;
        // This compiles and links a separable program for a single stage, so stages can be
        // combined freely in a program pipeline without linking them together.
        const GLuint prog = glCreateShaderProgramv(shader_type(st), 1, &src.glsl);
        GLint linked = 0;
        if (prog) glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        if (!linked) {
            // The log is cut to this size and stays empty if GL gave no program at all.
            char log[400] = "";
            if (prog) glGetProgramInfoLog(prog, sizeof log, nullptr, log);
            set_error("shader does not compile: %s", log);
            if (prog) glDeleteProgram(prog);
            return nullptr;
        }
        auto* sh = new shader;
        sh->st = st;
        sh->gl_program = prog;
        // Stages share GL's binding points, so each stage gets its own range, starting at its
        // number times the size of the range. The strides of 16 units and 14 blocks equal
        // slot_count and block_count in gl_context.
        const uint32_t base = uint32_t(st);
        for (uint32_t i = 0; i < src.binding_count; ++i) {
            const shader_binding& b = src.bindings[i];
            switch (b.kind) {
            case binding_kind::texture_sampler: {
                const GLint loc = glGetUniformLocation(prog, b.name);
                // A name the compiler dropped as unused gives -1 and uses up no unit. The break
                // leaves only the switch; the next binding is still handled.
                if (loc < 0 || sh->pair_count >= max_pairs) break;
                // GL samplers join a texture and a sampler, which arrive here as separate
                // registers, so units follow the order of the pairs and not the registers. The
                // third pair found in stage 1 gets unit 1 * 16 + 2 = 18.
                glProgramUniform1i(prog, loc, GLint(base * 16 + sh->pair_count));
                // Records which texture register and which sampler register feed the unit just
                // given out. The position in pairs is the unit within the stage, so the order must
                // not change afterwards.
                sh->pairs[sh->pair_count++] = {uint8_t(b.reg), uint8_t(b.sampler)};
                break;
            }
            case binding_kind::block: {
                const GLuint idx = glGetUniformBlockIndex(prog, b.name);
                if (idx != GL_INVALID_INDEX) {
                    // Register 3 of stage 2 goes to binding point 2 * 14 + 3 = 31. The mask
                    // records the registers the program really uses, one bit each, so unused
                    // blocks leave no bit.
                    glUniformBlockBinding(prog, idx, base * 14 + b.reg);
                    if (b.reg < 32) sh->block_mask |= 1u << b.reg;
                }
                break;
            }
            case binding_kind::storage: {
                const GLuint idx = glGetProgramResourceIndex(prog, GL_SHADER_STORAGE_BLOCK, b.name);
                // Storage blocks have a numbering of their own in GL, apart from uniform blocks,
                // here with 8 places for each stage.
                if (idx != GL_INVALID_INDEX) glShaderStorageBlockBinding(prog, idx, base * 8 + b.reg);
                break;
            }
            case binding_kind::input:
                if (sh->input_count >= max_inputs) break;
                // Inputs are only noted down here; create_input_layout later matches vertex
                // elements to them by semantic and index. Names too long for the field are cut by
                // snprintf.
                std::snprintf(sh->inputs[sh->input_count].semantic, sizeof sh->inputs[0].semantic, "%s",
                              b.name);
                sh->inputs[sh->input_count].index = b.reg;
                sh->inputs[sh->input_count].location = b.location;
                ++sh->input_count;
                break;
            }
        }
        return sh;
    }

    // Elements are matched to shader inputs by name, then the inputs are checked for gaps. The
    // layout copies the locations it needs and takes no reference to the shader.
    input_layout* create_input_layout(const input_element* e, uint32_t count, shader* vs) override {
        if (!vs || vs->st != stage::vertex || count > max_inputs) {
            set_error("input layout needs a vertex shader and at most %u elements", max_inputs);
            return nullptr;
        }
        auto* l = new input_layout;
        for (uint32_t i = 0; i < count; ++i) {
            attribute_format af;
            if (!attribute_of(e[i].fmt, &af)) {
                set_error("input format %u not supported", uint32_t(e[i].fmt));
                l->release();
                return nullptr;
            }
            // All bits set marks an element with no match, since 0 is a valid location.
            uint32_t loc = 0xFFFFFFFF;
            for (uint32_t k = 0; k < vs->input_count; ++k)
                if (strcasecmp(vs->inputs[k].semantic, e[i].semantic) == 0 &&
                    vs->inputs[k].index == e[i].semantic_index)
                    loc = vs->inputs[k].location;
            // Elements the shader does not read are allowed; inputs without an element are not.
            if (loc == 0xFFFFFFFF) continue;
            // l->count grows only for matched elements, so the attributes stay packed and can be
            // fewer than count.
            l->attributes[l->count++] = {loc,           e[i].slot,  e[i].offset,       af.components, af.type,
                                         af.normalized, af.integer, e[i].per_instance, e[i].step_rate};
        }
        // The second pass starts from the shader's side: an input whose location is absent from
        // the layout fails the creation, and the message names the semantic with its index, such
        // as TEXCOORD1.
        for (uint32_t k = 0; k < vs->input_count; ++k) {
            bool found = false;
            for (uint32_t i = 0; i < l->count; ++i)
                found |= l->attributes[i].location == vs->inputs[k].location;
            if (!found) {
                set_error("the layout has no element for %s%u", vs->inputs[k].semantic, vs->inputs[k].index);
                l->release();
                return nullptr;
            }
        }
        return l;
    }

    // Blend, depth-stencil and rasterizer states just store their description. GL has no object
    // for them, so creating one needs no context, and their settings have to be issued as GL calls
    // when the state is put to use.
    blend_state* create_blend_state(const blend_desc& d) override {
        auto* b = new blend_state;
        b->desc = d;
        return b;
    }
    depth_stencil_state* create_depth_stencil_state(const depth_stencil_desc& d) override {
        auto* s = new depth_stencil_state;
        s->desc = d;
        return s;
    }
    rasterizer_state* create_rasterizer_state(const rasterizer_desc& d) override {
        auto* r = new rasterizer_state;
        r->desc = d;
        return r;
    }

    // Samplers are the one kind of state with a real GL object, hence the context here and the
    // delete in the destructor.
    sampler_state* create_sampler_state(const sampler_desc& d) override {
        gl_scope s;
        if (!s.ok()) return nullptr;
        auto* ss = new sampler_state;
        ss->desc = d;
        glCreateSamplers(1, &ss->gl_name);
        const GLuint n = ss->gl_name;
        // Anisotropic filtering counts as linear here. A linear min with a point mip gives
        // GL_LINEAR_MIPMAP_NEAREST: smooth within a level, with a hard step between levels.
        const bool lin_min = d.min != filter::point, lin_mip = d.mip != filter::point;
        const GLenum min = lin_min ? (lin_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                   : (lin_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
        glSamplerParameteri(n, GL_TEXTURE_MIN_FILTER, GLint(min));
        // Magnification reads only the base level, so the mip filter plays no part.
        glSamplerParameteri(n, GL_TEXTURE_MAG_FILTER, d.mag == filter::point ? GL_NEAREST : GL_LINEAR);
        glSamplerParameteri(n, GL_TEXTURE_WRAP_S, GLint(address_gl(d.u)));
        glSamplerParameteri(n, GL_TEXTURE_WRAP_T, GLint(address_gl(d.v)));
        glSamplerParameteri(n, GL_TEXTURE_WRAP_R, GLint(address_gl(d.w)));
        glSamplerParameterf(n, GL_TEXTURE_LOD_BIAS, d.lod_bias);
        glSamplerParameterf(n, GL_TEXTURE_MIN_LOD, d.min_lod);
        glSamplerParameterf(n, GL_TEXTURE_MAX_LOD, d.max_lod);
        glSamplerParameterfv(n, GL_TEXTURE_BORDER_COLOR, d.border);
        // GL rejects an anisotropy below 1, so 0 is raised to 1, which means no anisotropy.
        if (d.min == filter::anisotropic)
            glSamplerParameterf(n, GL_TEXTURE_MAX_ANISOTROPY, float(d.max_anisotropy ? d.max_anisotropy : 1));
        // With comparison on, a sample returns the result of testing the shader's reference value
        // against the stored depth instead of the depth itself.
        if (d.comparison) {
            glSamplerParameteri(n, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            glSamplerParameteri(n, GL_TEXTURE_COMPARE_FUNC, GLint(compare_gl(d.func)));
        }
        return ss;
    }

    query* create_query(bool predicate) override {
        gl_scope s;
        // No GL call follows; the scope only makes creation fail when no context can be had.
        if (!s.ok()) return nullptr;
        auto* q = new query;
        q->predicate = predicate;
        // The name comes with the first begin, in the context the queries run in.
        return q;
    }

  private:
    // Fills one whole level of one slice. The caller must hold a current context, and the storage
    // must already exist.
    static void upload(texture* t, const gl_format& gf, uint32_t level, uint32_t face, const void* data,
                       uint32_t row_pitch) {
        const texture_desc& d = t->desc;
        const uint32_t w = t->level_width(level), h = t->level_height(level), z = t->level_depth(level);
        const uint32_t bpp = format_bytes(d.fmt);
        if (format_is_block(d.fmt)) {
            glCompressedTextureSubImage3D(t->gl_name, GLint(level), 0, 0, GLint(face), GLsizei(w), GLsizei(h),
                                          1, gf.internal, GLsizei(t->level_bytes(level)), data);
            return;
        }
        // GL wants the row length in pixels, so a pitch of 1024 bytes at 4 bytes a pixel becomes
        // 256. Zero means rows as wide as the level, and testing bpp avoids a division by zero.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_pitch && bpp ? GLint(row_pitch / bpp) : 0);
        // The call depends on how many dimensions the target has. A cube map takes its face as the
        // z offset, just as 2D and cube arrays take their layer, while a 3D texture sends its full
        // depth from offset 0.
        if (t->gl_target == GL_TEXTURE_1D)
            glTextureSubImage1D(t->gl_name, GLint(level), 0, GLsizei(w), gf.format, gf.type, data);
        else if (t->gl_target == GL_TEXTURE_2D)
            glTextureSubImage2D(t->gl_name, GLint(level), 0, 0, GLsizei(w), GLsizei(h), gf.format, gf.type,
                                data);
        else if (t->gl_target == GL_TEXTURE_3D)
            glTextureSubImage3D(t->gl_name, GLint(level), 0, 0, 0, GLsizei(w), GLsizei(h), GLsizei(z),
                                gf.format, gf.type, data);
        else
            glTextureSubImage3D(t->gl_name, GLint(level), 0, 0, GLint(face), GLsizei(w), GLsizei(h), 1,
                                gf.format, gf.type, data);
        // Pixel store settings belong to the context, not the texture. Left in place, this row
        // length would misread the next upload that expects tight rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    // Set once at construction and compared in the create calls; below 11_0 they refuse unordered
    // access and hull, domain and compute shaders.
    feature_level level_;
};

} // namespace

// The level is taken as given and not compared with what the driver supports.
device* make_device(feature_level level) {
    return new gl_device(level);
}

} // namespace detail

} // namespace plat::gpu
