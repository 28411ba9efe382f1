/*
 * Prints description records as indented text, one named line per field. Nearly all output goes
 * through write_line or write_array, which indent by depth_ and pass their characters to put.
 * begin_element and end_element move depth_, so nested elements step to the right. The target is
 * either a file the stream opened itself or a writer attached by the caller, and only the former
 * is closed by close.
 */
#include "physics/descriptions/text_desc_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/memory/global_heap.h"

text_desc_stream* text_desc_stream::create() {
    return new (std::nothrow) text_desc_stream;
}

text_desc_stream::~text_desc_stream() {
    close();
}

int text_desc_stream::open(const char* path, bool write) {
    path_[0] = 0;
    if (path) std::snprintf(path_, sizeof(path_), "%s", path);
    // Reading is refused here, after the path has been stored.
    if (!write) return 0;
    fd_file_writer* f = path ? file_open_writer(path) : nullptr;
    if (!f) return 0;
    ref_ptr<file_writer> opened(f);
    // The earlier target is released only once the new file is open, so a failed open leaves it
    // attached.
    close();
    file_ = static_cast<ref_ptr<file_writer>&&>(opened);
    owns_file_ = true;
    writing_ = 1;
    depth_ = 0;
    return 1;
}

// The caller keeps charge of closing the writer: close() later drops only the reference. Taking
// the target by value keeps it alive while the previous one is released, even if both are the same
// writer.
void text_desc_stream::attach(ref_ptr<file_writer> target) {
    close();
    file_ = static_cast<ref_ptr<file_writer>&&>(target);
    owns_file_ = false;
    writing_ = file_.get() ? 1 : 0;
    depth_ = 0;
}

// Can be called repeatedly: the first call empties file_, so a later one finds nothing to close.
void text_desc_stream::close() {
    if (file_.get() && owns_file_) file_->close();
    file_ = ref_ptr<file_writer>();
    owns_file_ = false;
    writing_ = 0;
}

// Takes nothing from any data: rows 0 to 2 are cleared and the translation row stays as the caller
// had it.
desc_reader& text_desc_stream::read_pose(matrix& out, const char*) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out[r][c] = 0.0f;
    return *this;
}

// Without a target the text is dropped, so the write calls need no check of their own.
void text_desc_stream::put(const char* text, uint32_t n) {
    if (file_.get() && n) file_->write(text, n);
}

void text_desc_stream::indent() {
    static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    // Depths beyond the length of the tab string take several writes; the - 1 leaves out its
    // terminator.
    for (uint32_t left = depth_; left;) {
        const uint32_t n = left < sizeof(tabs) - 1 ? left : uint32_t(sizeof(tabs) - 1);
        put(tabs, n);
        left -= n;
    }
}

void text_desc_stream::write_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line_, sizeof(line_), format, args);
    va_end(args);
    indent();
    // vsnprintf returns the length the whole text would need, so a cut line must be limited to
    // what line_ really holds. The line break is written separately and therefore survives the
    // cut.
    if (n > 0) put(line_, n < int(sizeof(line_)) ? uint32_t(n) : uint32_t(sizeof(line_) - 1));
    put("\n", 1);
}

namespace {

const char* field(const char* name) {
    return name ? name : "";
}

} // namespace

// Prints the name, then the values one level deeper, ten to a row: 23 values give rows of 10, 10
// and 3, and a count of 0 leaves the name line alone. `print` formats value i into the buffer and
// returns its length as snprintf does. The inner loop advances i, which is why the outer one has
// no step.
template <typename F> void text_desc_stream::write_array(uint32_t count, const char* name, F print) {
    write_line("%s:", field(name));
    ++depth_;
    // "%f" of the largest double is 317 characters: one value always fits the buffer.
    char value[400];
    for (uint32_t i = 0; i < count;) {
        indent();
        for (uint32_t end = i + 10 < count ? i + 10 : count; i < end; ++i) {
            const int n = print(value, sizeof(value), i);
            if (n > 0) put(value, n < int(sizeof(value)) ? uint32_t(n) : uint32_t(sizeof(value) - 1));
        }
        put("\n", 1);
    }
    --depth_;
}

desc_writer& text_desc_stream::flush() {
    if (file_.get()) file_->flush();
    return *this;
}

desc_writer& text_desc_stream::set_features(uint32_t features) {
    // Only kept: no line is printed for it.
    features_ = features;
    return *this;
}

desc_writer& text_desc_stream::write_bool(uint32_t value, const char* name) {
    write_line("%s: %s", field(name), value ? "true" : "false");
    return *this;
}

desc_writer& text_desc_stream::write_u8(uint8_t value, const char* name) {
    write_line("%s: %d", field(name), int(value));
    return *this;
}

desc_writer& text_desc_stream::write_u16(uint16_t value, const char* name) {
    write_line("%s: %d", field(name), int(value));
    return *this;
}

desc_writer& text_desc_stream::write_s16(int16_t value, const char* name) {
    write_line("%s: %d", field(name), int(value));
    return *this;
}

desc_writer& text_desc_stream::write_u32(uint32_t value, const char* name) {
    // Printed as signed, so desc_no_index appears as -1 and values from 0x80000000 up come out
    // negative.
    write_line("%s: %d", field(name), int32_t(value));
    return *this;
}

desc_writer& text_desc_stream::write_float(float value, const char* name) {
    // "%f" keeps six decimals, so a value such as 0.0000001 prints as 0.000000.
    write_line("%s: %f", field(name), double(value));
    return *this;
}

desc_writer& text_desc_stream::write_double(double value, const char* name) {
    write_line("%s: %f", field(name), value);
    return *this;
}

desc_writer& text_desc_stream::write_u8_array(const uint8_t* values, uint32_t length, const char* name) {
    // A null array counts as empty, so the lambda never touches it.
    write_array(values ? length : 0, name, [&](char* out, size_t cap, uint32_t i) {
        return std::snprintf(out, cap, "%d ", int(values[i]));
    });
    return *this;
}

desc_writer& text_desc_stream::write_u16_array(const uint16_t* values, uint32_t length, const char* name) {
    // The length is in bytes: 7 bytes print as 3 values and the odd byte is left out.
    write_array(values ? length / 2 : 0, name, [&](char* out, size_t cap, uint32_t i) {
        return std::snprintf(out, cap, "%d ", int(values[i]));
    });
    return *this;
}

desc_writer& text_desc_stream::write_u32_array(const uint32_t* values, uint32_t length, const char* name) {
    write_array(values ? length / 4 : 0, name, [&](char* out, size_t cap, uint32_t i) {
        return std::snprintf(out, cap, "%d ", int32_t(values[i]));
    });
    return *this;
}

desc_writer& text_desc_stream::write_float_array(const float* values, uint32_t length, const char* name) {
    write_array(values ? length / 4 : 0, name, [&](char* out, size_t cap, uint32_t i) {
        return std::snprintf(out, cap, "%f ", double(values[i]));
    });
    return *this;
}

desc_writer& text_desc_stream::write_double_array(const double* values, uint32_t length, const char* name) {
    write_array(values ? length / 8 : 0, name,
                [&](char* out, size_t cap, uint32_t i) { return std::snprintf(out, cap, "%f ", values[i]); });
    return *this;
}

desc_writer& text_desc_stream::write_bytes(const void* bytes, uint32_t length, const char* name) {
    // Taken as a string, but never past the length given: not every caller's bytes are terminated.
    const char* text = static_cast<const char*>(bytes);
    // Stops at the first zero byte, so the padding of a write_text field is not printed: a
    // 256-byte field holding "box" gives one line ending in "box".
    const int n = text ? int(strnlen(text, length)) : 0;
    write_line("%s: %.*s", field(name), n, text ? text : "");
    return *this;
}

desc_writer& text_desc_stream::begin_element(const element_header& header) {
    // Only the name is printed; the element's type and size do not appear in the text.
    write_line("%s:", header.name);
    ++depth_;
    return *this;
}

desc_writer& text_desc_stream::end_element() {
    // An end without a begin stays at depth 0; wrapping round would make indent write over four
    // billion tabs.
    if (depth_) --depth_;
    return *this;
}

desc_writer& text_desc_stream::write_vec3(const vec3f& v, const char* name) {
    write_line("%s: %f %f %f", field(name), double(v.x), double(v.y), double(v.z));
    return *this;
}

desc_writer& text_desc_stream::write_quat(const quatf& q, const char* name) {
    write_line("%s (XYZW): %f %f %f %f", field(name), double(q.x), double(q.y), double(q.z), double(q.w));
    return *this;
}

desc_writer& text_desc_stream::write_pose(const matrix& m, const char* name) {
    // Prints three elements of each row, the translation row last; the fourth column is left out.
    write_line("%s (RowMajor + Trans): %f,%f,%f %f,%f,%f %f,%f,%f %f,%f,%f", field(name), double(m[0][0]),
               double(m[0][1]), double(m[0][2]), double(m[1][0]), double(m[1][1]), double(m[1][2]),
               double(m[2][0]), double(m[2][1]), double(m[2][2]), double(m[3][0]), double(m[3][1]),
               double(m[3][2]));
    return *this;
}

desc_writer& text_desc_stream::write_param(const desc_param& p, const char* name) {
    // Only the value is printed, so parameters of different kinds look alike in the text.
    write_line("%s: %f", field(name), double(p.value));
    return *this;
}
