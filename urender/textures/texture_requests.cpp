/*
 * Carries the texture manager's file reads as I/O requests, each split into steps. The read step
 * brings in stored bytes or feeds pieces straight to their destination, decompress and process
 * turn bytes into pixels or a device texture, and complete hands the result over. A step that
 * fails leaves no data behind, yet complete still tells the pool or the manager that a level or
 * whole-file request has ended, because both keep pending state until then.
 */
#include "urender/textures/texture_requests.h"

#include <cstring>

#include "core/delegate/delegate.h"
#include "core/files/memory_reader.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "core/threading/named_lock.h"
#include "core/vfs/vfs.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/settings/render_names.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_pool.h"
#include "urender/textures/textures.h"
#include "urender/textures/view_hold.h"

namespace {

// The stored bytes of a file through the manager's file system, unpacked later by the decompress
// step; false leaves the request without data.
bool read_stored(textures* owner, io_request& r, const char* path) {
    vfs* fs = owner ? owner->file_system() : nullptr;
    if (!fs) return false;
    uint32_t unpacked = 0;
    ref_ptr<memory_reader> file = fs->open_raw(path, &unpacked);
    if (!file || file->size <= 0) return false;
    io_bytes* b = io_bytes::create(uint32_t(file->size));
    if (!b) return false;
    std::memcpy(b->data(), file->data, size_t(file->size));
    r.set_data(b, unpacked);
    return true;
}

struct cube_feed {
    cube_stream stream;
    plat::gpu::view* target;
    struct device_target final : cube_upload_target {
        plat::gpu::view* view = nullptr;
        uint32_t upload_part(uint32_t face, uint32_t level, const uint8_t* data, uint32_t length,
                             uint32_t offset) override {
            return render_device().upload_texture_part(view, face, level, data, length, offset);
        }
    } device;
    static bool take(void* self, uint8_t** piece, uint32_t length) {
        auto* f = static_cast<cube_feed*>(self);
        f->stream.feed(*piece, length, f->device);
        // False once the stream has refused the data or has all it needs: nothing more is wanted
        // from the file.
        return !f->stream.refused() && !f->stream.complete();
    }
};

struct copy_feed {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t skip;
    uint32_t at = 0;
    static bool take(void* self, uint8_t** piece, uint32_t length) {
        auto* f = static_cast<copy_feed*>(self);
        const uint8_t* p = *piece;
        // The header may span pieces: with 128 bytes to skip and pieces of 100, the first is
        // dropped whole and the second loses 28 and gives 72.
        if (f->skip) {
            const uint32_t n = length < f->skip ? length : f->skip;
            p += n;
            length -= n;
            f->skip -= n;
        }
        // Pieces go one after the other and never past the buffer.
        const uint32_t room = f->capacity - f->at;
        const uint32_t n = length < room ? length : room;
        std::memcpy(f->buffer + f->at, p, n);
        f->at += n;
        return f->at < f->capacity;
    }
};

} // namespace

// ---- streamed level files ------------------------------------------------------------------------

texture_stream_request::texture_stream_request(textures* owner, const char* path, texture_pool* upper)
    : io_request(path), owner_(owner), upper_(upper) {}

void texture_stream_request::read() {
    const size_t n = std::strlen(path());
    // stream_file_name ends crunched files in "c" (name.1024c) and plain ones in a digit; nothing
    // else in the request tells them apart.
    crunched_ = n && path()[n - 1] == 'c';
    read_stored(owner_, *this, path());
}

void texture_stream_request::decompress() {
    // The base step comes first because the crunched decoder works on the file's unpacked bytes.
    io_request::decompress();
    if (!crunched_ || !data_) return;
    u_vector32<uint8_t> out;
    if (!crunched_decode(data_->data(), data_->size(), &out)) {
        // Without data the pool does not swap, so both textures keep the slots they have.
        set_data(nullptr, 0);
        return;
    }
    io_bytes* b = io_bytes::create(out.size());
    if (b) std::memcpy(b->data(), out.data(), out.size());
    set_data(b, 0); // an allocation failure drops the data: the promotion completes empty
}

void texture_stream_request::complete() {
    // The pool's slots change under this lock. The pool is called even without data, since its
    // complete is what clears the pending marks.
    lock_guard<named_lock> g(render_lock(render_lock_shading));
    if (data_)
        upper_->complete(data_->data(), data_->size());
    else
        upper_->complete(nullptr, 0);
}

// ---- whole ".dds" files --------------------------------------------------------------------------

texture_file_request::texture_file_request(textures* owner, const char* path, texture* target)
    : io_request(path), owner_(owner), target_(target) {}

texture_file_request::~texture_file_request() {
    hold_view(made_, nullptr);
}

void texture_file_request::read() {
    read_stored(owner_, *this, path());
}

void texture_file_request::process() {
    if (!data_) return;
    // Taken now because the data is dropped below, before complete reports the size.
    file_size_ = data_->size();
    made_ = textures::make_dds_texture(data_->data(), data_->size(), target_->metadata_name(), &depth_word_);
    set_data(nullptr, 0);
}

void texture_file_request::complete() {
    textures::finish_whole_file(target_.get(), made_, depth_word_, file_size_);
    // Runs without a device texture as well: load_static_textures waits until this count is back
    // to 0.
    if (owner_) owner_->file_request_done();
}

// ---- cube files ----------------------------------------------------------------------------------

cube_stream_request::cube_stream_request(textures* owner, const char* path, plat::gpu::view* target)
    : io_request(path), owner_(owner), target_(nullptr) {
    // target_ starts null because hold_view replaces what it finds there. The reference keeps the
    // cube alive until the request is destroyed, even if its texture lets go of it meanwhile.
    hold_view(target_, target);
}

cube_stream_request::~cube_stream_request() {
    hold_view(target_, nullptr);
}

void cube_stream_request::read() {
    vfs* fs = owner_ ? owner_->file_system() : nullptr;
    if (!fs || !target_) return;
    cube_feed f{cube_stream{}, target_, {}};
    f.device.view = target_;
    // A missing file reads nothing, so the cube keeps the pixels it has.
    fs->read_with_callback(path(), delegate(&f, reinterpret_cast<void*>(&cube_feed::take)));
}

// ---- small copies --------------------------------------------------------------------------------

file_copy_request::file_copy_request(textures* owner, const char* path, uint8_t* buffer, uint32_t capacity,
                                     bool raw, spin_lock* guard)
    : io_request(path), owner_(owner), buffer_(buffer), capacity_(capacity), raw_(raw), guard_(guard) {}

void file_copy_request::read() {
    vfs* fs = owner_ ? owner_->file_system() : nullptr;
    if (!fs || !buffer_ || !capacity_) return;
    // With a guard, the slow read fills a private buffer and the spin lock is held just for the
    // final memcpy. If that buffer cannot be had, nothing is read and copied_ stays 0.
    uint8_t* aside = guard_ ? static_cast<uint8_t*>(mem_alloc(capacity_, "texgen")) : nullptr;
    if (guard_ && !aside) return;
    copy_feed f{aside ? aside : buffer_, capacity_, raw_ ? 0u : dds_header_bytes};
    fs->read_with_callback(path(), delegate(&f, reinterpret_cast<void*>(&copy_feed::take)));
    copied_ = f.at;
    if (!aside) return;
    // A missing or short file changes only what it holds.
    if (copied_) {
        lock_guard<spin_lock> g(*guard_);
        std::memcpy(buffer_, aside, copied_);
    }
    mem_free(aside);
}
