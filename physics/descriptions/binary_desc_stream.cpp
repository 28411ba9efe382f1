/*
 * Turns description data into values and back: reads start from a memory_reader, writes go to a
 * file_writer, and both pass through a few shared helpers that handle byte order and lost or
 * missing bytes. Array and compound reads go through read_elements and then account, which sets
 * the status, the element counter and the sticky failure flag. Multi-byte writes go through
 * write_elements, and each write ends in write_raw. A source has to be attached first, since its
 * header decides whether values are reversed. One cursor, cur_, holds the read position; the
 * reader's own position is only brought into step around calls that use it.
 */
#include "physics/descriptions/binary_desc_stream.h"

#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/vfs.h"

namespace {

// One byte-order byte and a four-byte features word. attach_source checks for all five up front,
// so neither header read can come up short.
constexpr uint32_t header_bytes = 5;

// Swaps from both ends towards the middle: for n = 4, bytes 0 and 3 change places, then 1 and 2.
// With n of 0 or 1 nothing moves.
void reverse(uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n / 2; ++i) {
        const uint8_t t = b[i];
        b[i] = b[n - 1 - i];
        b[n - 1 - i] = t;
    }
}

} // namespace

// ---- shared body ------------------------------------------------------------------------------

desc_byte_stream::~desc_byte_stream() {
    release_source();
}

// A negative cursor counts as offset 0, so the conversion to unsigned cannot turn it into a huge
// offset.
uint32_t desc_byte_stream::position() const {
    return cur_.pos > 0 ? uint32_t(cur_.pos) : 0;
}

// input_ reads at the reader's own position, which falls behind whenever read_fixed or a skip
// moves cur_ alone. The position is therefore copied in before the read and back out after it;
// without the first copy, old bytes would be read again.
uint32_t desc_byte_stream::read_through(void* out, uint32_t n) {
    memory_reader* r = input_.reader.get();
    if (!r) return input_.read(out, n);
    r->pos = int32_t(cur_.pos);
    const uint32_t got = input_.read(out, n);
    cur_.pos = r->pos;
    return got;
}

// Prints the numbers noted when the scalar read failed, because the cursor may have moved since.
// The due mark is cleared first, so each noted short read is logged once.
void desc_byte_stream::report_short_now() const {
    short_due_ = false;
    log_printf("!P description data [%s] ends early: %u of %u bytes at offset %u",
               path_[0] ? path_ : "memory", short_got_, short_want_, short_at_);
}

// Call this after the cursor has moved by `got`. Status becomes end as soon as the data is used
// up, even by a read that got everything, so end alone is no failure; failed() tells the two
// apart.
void desc_byte_stream::account(uint32_t n, uint32_t got) {
    report_short();
    desc_reader::status = cur_.pos >= cur_.size ? desc_status_end : desc_status_good;
    counter_ += n - got;
    if (got < n && !failed_) {
        failed_ = true;
        log_printf("!P description data [%s] ends early: %u of %u bytes at offset %u",
                   path_[0] ? path_ : "memory", got, n, position());
    }
}

uint64_t desc_byte_stream::remaining() const {
    if (cur_.pos < 0 || cur_.pos >= cur_.size) return 0;
    return uint64_t(cur_.size - cur_.pos);
}

// Marks the data as bad without moving the cursor. After an earlier failure nothing more is
// logged, so the log keeps the first cause. Later array reads set the status afresh; only the
// failure flag lasts.
void desc_byte_stream::refuse(const char* what) {
    report_short();
    if (!failed_)
        log_printf("!P description data [%s] refused at offset %u: %s", path_[0] ? path_ : "memory",
                   position(), what ? what : "");
    failed_ = true;
    desc_reader::status = desc_status_end;
}

void desc_byte_stream::read_raw(void* out, uint32_t n) {
    const uint32_t got = read_through(out, n);
    // Half a value is no value: a short read gives zero.
    if (got < n)
        std::memset(out, 0, n);
    else if (swap_)
        reverse(static_cast<uint8_t*>(out), n);
    account(n, got);
}

// The array form of a checked read. For three u32 values with 10 bytes left, got is 10 and whole
// is 8: two elements are kept, the last four bytes are zeroed, and account records the two missing
// bytes as a failure.
void desc_byte_stream::read_elements(void* out, uint32_t count, uint32_t width) {
    const uint32_t n = count * width;
    // One copy for the whole array; swapping turns each element round in place afterwards.
    const uint32_t got = read_through(out, n);
    // Whole elements that were there are kept; a partial one is zeroed like the rest.
    const uint32_t whole = got - got % width;
    if (whole < n) std::memset(static_cast<uint8_t*>(out) + whole, 0, n - whole);
    // Zeroed elements are turned round too, which leaves them zero, so the loop need not know how
    // many were really there.
    if (swap_ && width > 1)
        for (uint32_t i = 0; i < count; ++i)
            reverse(static_cast<uint8_t*>(out) + i * width, width);
    account(n, got);
}

// Status describes this one write and is set afresh by the next, while failed_ stays set. A method
// that makes several writes must therefore carry an earlier bad status forward itself, or a later
// good write would hide it.
void desc_byte_stream::write_raw(const void* bytes, uint32_t n) {
    desc_writer::status = desc_status_good;
    // A lost write must not pass as a good file.
    if (!target_ || !target_->write(bytes, n)) {
        desc_writer::status = desc_status_end;
        failed_ = true;
    }
}

void desc_byte_stream::write_elements(const void* values, uint32_t count, uint32_t width) {
    // Values in machine order and single bytes need no turning, so they go out in one write
    // straight from the caller's memory.
    if (!swap_ || width == 1) {
        write_raw(values, count * width);
        return;
    }
    // The caller's values are const, so they are reversed in a local copy, a piece at a time. For
    // u32 values a piece holds 512 / 4 = 128 elements; 300 of them go out as 128, 128 and 44.
    uint8_t buffer[512];
    const uint32_t per_piece = sizeof(buffer) / width;
    const uint8_t* from = static_cast<const uint8_t*>(values);
    uint32_t worst = desc_status_good;
    for (uint32_t done = 0; done < count;) {
        const uint32_t k = count - done < per_piece ? count - done : per_piece;
        std::memcpy(buffer, from + size_t(done) * width, size_t(k) * width);
        for (uint32_t i = 0; i < k; ++i)
            reverse(buffer + i * width, width);
        write_raw(buffer, k * width);
        if (desc_writer::status) worst = desc_writer::status;
        done += k;
    }
    if (!count) write_raw(nullptr, 0);
    desc_writer::status = worst;
}

// Everything the last source left behind is reset before the new header is read. The cursor starts
// at the reader's current position, not at 0, so the header is expected there.
bool desc_byte_stream::attach_source(ref_ptr<memory_reader> source, bool owns) {
    release_source();
    failed_ = false;
    element_end_ = 0;
    swap_ = 0;
    input_.little_endian = 1;
    owns_source_ = owns ? 1 : 0;
    input_.reader = static_cast<ref_ptr<memory_reader>&&>(source);
    memory_reader* r = input_.reader.get();
    cur_ = r ? cursor{r->data, r->pos, r->size} : cursor{};
    set_counter(0);
    if (!r) return false;
    if (r->size - r->pos < int32_t(header_bytes)) {
        log_printf("!P description data [%s] is %d bytes, too short for its stream header",
                   path_[0] ? path_ : "memory", r->size);
        // The size is logged before this, because releasing may drop the last reference to the
        // reader that r points to.
        release_source();
        return false;
    }
    desc_reader::status = desc_status_good;
    uint8_t little = 0;
    read_u8(little, "littleEndian");
    // The order has to be settled between the two header reads, since the features word is already
    // stored in it. On a little-endian machine the bytes 00 00 00 07 load as 0x07000000 and become
    // 7 once reversed. A plain stream ignores the order byte.
    if (!plain_ && little != 1) {
        swap_ = 1;
        input_.little_endian = 0;
    }
    read_u32(features_, "sdkVersion");
    // Leaves the five header bytes out of the element counter.
    set_counter(0);
    return true;
}

// A pending short read is reported first, while path_ still names this source. May be called with
// nothing attached.
void desc_byte_stream::release_source() {
    report_short();
    // Folds the cursor's movement into counter_ before the cursor is cleared. With cur_ and
    // counter_at_ both 0 afterwards, element_counter() still gives the same value.
    set_counter(element_counter());
    memory_reader* r = input_.reader.get();
    if (r) r->pos = int32_t(cur_.pos);
    if (r && !owns_source_) {
        r->data = nullptr;
        r->pos = 0;
        r->size = 0;
    }
    input_.reader = nullptr;
    cur_ = cursor{};
    counter_at_ = 0;
    owns_source_ = 1;
}

// A block takes precedence over the path, which then serves only for messages.
ref_ptr<memory_reader> desc_byte_stream::source_for(const char* path, const desc_memory_block* block) {
    if (block) {
        if (!block->data && block->size) return {};
        // The reader's sizes are signed 32-bit, so a larger block would turn negative in the cast
        // below.
        if (block->size > 0x7FFFFFFFu) {
            log_printf("!P description data of %u bytes is too large to read", block->size);
            return {};
        }
        return ref_ptr<memory_reader>(memory_reader::create_view(block->data, int32_t(block->size)));
    }
    if (!path || !*path) return {};
    vfs* fs = vfs::instance();
    return fs ? fs->read_file(path) : ref_ptr<memory_reader>();
}

// ---- reader face ------------------------------------------------------------------------------

desc_reader& desc_byte_stream::read_bytes(void* out, uint32_t length, const char*) {
    read_elements(out, length, 1);
    return *this;
}

// As in the other typed array calls, length is in bytes, not elements. Any remainder is dropped: a
// length of 7 reads three values and consumes 6 bytes.
desc_reader& desc_byte_stream::read_u16_array(uint16_t* out, uint32_t length, const char*) {
    read_elements(out, length / 2, 2);
    return *this;
}

desc_reader& desc_byte_stream::read_u32_array(uint32_t* out, uint32_t length, const char*) {
    read_elements(out, length / 4, 4);
    return *this;
}

desc_reader& desc_byte_stream::read_float_array(float* out, uint32_t length, const char*) {
    read_elements(out, length / 4, 4);
    return *this;
}

desc_reader& desc_byte_stream::read_double_array(double* out, uint32_t length, const char*) {
    read_elements(out, length / 8, 8);
    return *this;
}

desc_reader& desc_byte_stream::read_u8_array(uint8_t* out, uint32_t length, const char*) {
    read_elements(out, length, 1);
    return *this;
}

desc_reader& desc_byte_stream::read_element_header(element_header& out, const char*) {
    uint8_t type = 0;
    read_fixed(type);
    out.type = type;
    read_fixed(out.size);
    read_elements(out.name, desc_element_name_bytes, 1);
    // The stored name may fill all its bytes with no terminator, so one is added after them.
    out.name[desc_element_name_bytes] = 0;
    set_counter(out.size);
    // Added in 64 bits, so that a huge announced size cannot wrap round to a small end. A header
    // starting at offset 5 ends at 74; with a size of 20 the payload ends at 94.
    element_end_ = uint64_t(position()) + out.size;
    return *this;
}

// Moves to the end recorded by read_element_header, whatever part of the payload was read. With
// the end at 94 and the cursor at 80 it skips 14 bytes; if only 10 are left it stops at the end of
// the data and the stream counts as failed. A second call finds nothing left to skip.
desc_reader& desc_byte_stream::skip_element(const char*) {
    if (plain_) return *this;
    // Only forward, and only as far as the announced payload: a size of 0 skips nothing.
    if (has_source() && element_end_ > position()) {
        const uint32_t want = uint32_t(element_end_ - position());
        const uint32_t left = cur_.size > cur_.pos ? uint32_t(cur_.size - cur_.pos) : 0;
        const uint32_t got = want < left ? want : left;
        cur_.pos += got;
        account(want, got);
    }
    set_counter(0);
    return *this;
}

// Read as three elements, so a short read keeps the whole components: with 8 bytes left, x and y
// are kept and z is 0.
desc_reader& desc_byte_stream::read_vec3(vec3f& out, const char*) {
    float v[3];
    read_elements(v, 3, 4);
    out = {v[0], v[1], v[2]};
    return *this;
}

desc_reader& desc_byte_stream::read_quat(quatf& out, const char*) {
    float v[4];
    read_elements(v, 4, 4);
    out = {v[0], v[1], v[2], v[3]};
    return *this;
}

// Takes 48 bytes: nine floats of rotation, row by row, then three of translation. The fourth
// column is not stored, so it is filled in for the rotation rows.
desc_reader& desc_byte_stream::read_pose(matrix& out, const char* name) {
    float rows[9];
    read_float_array(rows, sizeof(rows), name);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = rows[r * 3 + c];
        out.m[r][3] = 0.0f;
    }
    vec3f t{};
    read_vec3(t, name);
    out.m[3][0] = t.x;
    out.m[3][1] = t.y;
    out.m[3][2] = t.z;
    return *this;
}

desc_reader& desc_byte_stream::read_param(desc_param& out, const char* name) {
    uint8_t k = 0;
    read_u8(k, name);
    out.kind = k;
    return read_float(out.value, name);
}

// ---- writer face ------------------------------------------------------------------------------

desc_writer& desc_byte_stream::set_features(uint32_t features) {
    features_ = features;
    return *this;
}

desc_writer& desc_byte_stream::write_bool(uint32_t value, const char*) {
    // Comparing with zero rather than narrowing keeps values such as 256 true, whose low byte is
    // 0.
    const uint8_t b = plain_ ? uint8_t(value) : uint8_t(value != 0);
    write_raw(&b, 1);
    return *this;
}

desc_writer& desc_byte_stream::write_u8(uint8_t value, const char*) {
    write_raw(&value, 1);
    return *this;
}

desc_writer& desc_byte_stream::write_u16(uint16_t value, const char*) {
    write_elements(&value, 1, 2);
    return *this;
}

desc_writer& desc_byte_stream::write_s16(int16_t value, const char*) {
    write_elements(&value, 1, 2);
    return *this;
}

desc_writer& desc_byte_stream::write_u32(uint32_t value, const char*) {
    write_elements(&value, 1, 4);
    return *this;
}

desc_writer& desc_byte_stream::write_float(float value, const char*) {
    write_elements(&value, 1, 4);
    return *this;
}

desc_writer& desc_byte_stream::write_double(double value, const char*) {
    write_elements(&value, 1, 8);
    return *this;
}

desc_writer& desc_byte_stream::write_u8_array(const uint8_t* values, uint32_t length, const char*) {
    write_raw(values, length);
    return *this;
}

// Length is in bytes here as well, matching the array reads, and a remainder that makes no whole
// element is not written.
desc_writer& desc_byte_stream::write_u16_array(const uint16_t* values, uint32_t length, const char*) {
    write_elements(values, length / 2, 2);
    return *this;
}

desc_writer& desc_byte_stream::write_u32_array(const uint32_t* values, uint32_t length, const char*) {
    write_elements(values, length / 4, 4);
    return *this;
}

desc_writer& desc_byte_stream::write_float_array(const float* values, uint32_t length, const char*) {
    write_elements(values, length / 4, 4);
    return *this;
}

desc_writer& desc_byte_stream::write_double_array(const double* values, uint32_t length, const char*) {
    write_elements(values, length / 8, 8);
    return *this;
}

desc_writer& desc_byte_stream::write_bytes(const void* bytes, uint32_t length, const char*) {
    write_raw(bytes, length);
    return *this;
}

// Writes type, size and name in the order read_element_header expects. The name goes out at its
// full fixed width without the terminator, which the reader puts back.
desc_writer& desc_byte_stream::begin_element(const element_header& header) {
    write_u8(uint8_t(header.type), header.name);
    uint32_t worst = desc_writer::status;
    write_u32(header.size, header.name);
    if (desc_writer::status) worst = desc_writer::status;
    write_raw(header.name, desc_element_name_bytes);
    // Restores a failure from the type or size if the name was written well.
    if (worst) desc_writer::status = worst;
    return *this;
}

desc_writer& desc_byte_stream::write_vec3(const vec3f& value, const char*) {
    const float v[3] = {value.x, value.y, value.z};
    write_elements(v, 3, 4);
    return *this;
}

desc_writer& desc_byte_stream::write_quat(const quatf& value, const char*) {
    const float v[4] = {value.x, value.y, value.z, value.w};
    write_elements(v, 4, 4);
    return *this;
}

desc_writer& desc_byte_stream::write_pose(const matrix& value, const char* name) {
    float rows[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows[r * 3 + c] = value.m[r][c];
    write_elements(rows, 9, 4);
    // The translation's write sets the status again, so a failure in the rotation is held over it.
    const uint32_t worst = desc_writer::status;
    write_vec3({value.m[3][0], value.m[3][1], value.m[3][2]}, name);
    if (worst) desc_writer::status = worst;
    return *this;
}

desc_writer& desc_byte_stream::write_param(const desc_param& value, const char* name) {
    write_u8(uint8_t(value.kind), name);
    const uint32_t worst = desc_writer::status;
    write_float(value.value, name);
    if (worst) desc_writer::status = worst;
    return *this;
}

// ---- binary_desc_stream -----------------------------------------------------------------------

binary_desc_stream* binary_desc_stream::create() {
    return new (std::nothrow) binary_desc_stream;
}

binary_desc_stream::~binary_desc_stream() {
    close();
}

int binary_desc_stream::open(const char* path, bool write, const desc_memory_block* block) {
    // A short read of the last source is reported under that source's path.
    report_short();
    // Kept for messages, also when the bytes were read ahead for that path.
    path_[0] = 0;
    // Copies at most one byte less than the array holds. The last byte is never written and stays
    // 0, so a longer path is cut but still terminated.
    if (path) std::strncpy(path_, path, sizeof(path_) - 1);
    set_counter(0);
    if (write) {
        debug_msg("trying to write file not in editor [%s]", path ? path : "");
        return 0;
    }
    ref_ptr<memory_reader> source = source_for(path, block);
    if (!source) return 0;
    // Bytes read from a file belong to the reader, while a block's bytes stay the caller's.
    return begin_read(static_cast<ref_ptr<memory_reader>&&>(source), block == nullptr);
}

void binary_desc_stream::close() {
    // Comes before path_ is cleared, because the release may still log a short read under that
    // path.
    release_source();
    target_ = nullptr;
    path_[0] = 0;
    set_counter(0);
}

// The order byte is a single byte and reads the same either way; the features word after it is
// already reversed when swapping. The result is 1 even if a header write was lost, so check
// failed() as well.
int binary_desc_stream::begin_write(ref_ptr<file_writer> target, bool byte_swapped) {
    if (!target) return 0;
    target_ = static_cast<ref_ptr<file_writer>&&>(target);
    writing_ = 1;
    failed_ = false;
    swap_ = byte_swapped ? 1 : 0;
    write_u8(swap_ ? 0 : 1, "littleEndian");
    const uint32_t worst = desc_writer::status;
    write_u32(features_, "sdkVersion");
    if (worst) desc_writer::status = worst;
    return 1;
}

int binary_desc_stream::begin_read(ref_ptr<memory_reader> source, bool owns) {
    writing_ = 0;
    return attach_source(static_cast<ref_ptr<memory_reader>&&>(source), owns) ? 1 : 0;
}

uint32_t binary_desc_stream::tell() const {
    if (target_) return target_->tell();
    return position();
}

// With a target attached the source's cursor is left alone.
void binary_desc_stream::seek(uint32_t position) {
    if (target_) {
        target_->seek(position);
        return;
    }
    if (!has_source()) return;
    const uint32_t size = cur_.size > 0 ? uint32_t(cur_.size) : 0;
    // The counter is derived from the cursor, so it is taken before the move and set again after.
    // At 20, a jump from offset 80 to 100 would otherwise make it 40.
    const uint32_t counted = element_counter();
    cur_.pos = position < size ? position : size;
    // A seek is no read: the element counter stays, and the status says whether data is left
    // from here (reads no longer set it while it stays good).
    set_counter(counted);
    // Seeking back into the data makes the status good again but does not clear an earlier
    // failure.
    desc_reader::status = uint64_t(cur_.pos) < size ? desc_status_good : desc_status_end;
}

// ---- desc_memory_target -----------------------------------------------------------------------

desc_memory_target* desc_memory_target::create() {
    return new (std::nothrow) desc_memory_target;
}

// Only marks the target closed; the result comes from the failure flag, so test it even though
// nothing is written here.
bool desc_memory_target::close() {
    closed_ = true;
    return !failed_;
}
