// text_desc_stream: the readable description stream (kind 3). Its writer face prints each field a
// record writes as one line, "name: value", indented by one tab per open element or array; lines
// end in "\n" whatever the host. It only writes: its reader face reads nothing (a pose read clears
// the rotation rows, every other read leaves its destination), and opening it for reading fails,
// so open_desc_file_stream never hands it out as a reader.
//
// Numbers use the C conversions: floats and doubles with six decimals, integers as signed
// decimals (a u32 of 4294967295 prints -1). Arrays print ten values to a line. A value is
// formatted on its own, so no number, however long, is cut or overflows the line.
#pragma once

#include <cstdint>

#include "core/files/file_writer.h"
#include "physics/descriptions/desc_stream.h"

class text_desc_stream final : public desc_reader, public desc_writer {
  public:
    // From the global heap; null when out of memory.
    static text_desc_stream* create();
    text_desc_stream() = default;
    ~text_desc_stream() override;
    text_desc_stream(const text_desc_stream&) = delete;
    text_desc_stream& operator=(const text_desc_stream&) = delete;

    // 1 when the file at path was created for writing; 0 when `write` is false (nothing opened) or
    // the file cannot be created. A file attached before is closed first.
    int open(const char* path, bool write);
    // Writes into a target the caller keeps (tools, tests); the stream will not close it.
    void attach(ref_ptr<file_writer> target);
    // Closes the file when the stream opened it, and forgets it.
    void close();
    void set_kind(uint32_t kind) { kind_ = kind; }
    uint32_t writing() const { return writing_; }
    uint32_t depth() const { return depth_; }
    const char* path() const { return path_; }

    uint32_t kind() const override { return kind_; }
    uint32_t features() const override { return features_; }

    desc_reader& read_bool(uint32_t&, const char*) override { return *this; }
    desc_reader& read_u8(uint8_t&, const char*) override { return *this; }
    desc_reader& read_u16(uint16_t&, const char*) override { return *this; }
    desc_reader& read_u32(uint32_t&, const char*) override { return *this; }
    desc_reader& read_float(float&, const char*) override { return *this; }
    desc_reader& read_double(double&, const char*) override { return *this; }
    desc_reader& read_bytes(void*, uint32_t, const char*) override { return *this; }
    desc_reader& read_u16_array(uint16_t*, uint32_t, const char*) override { return *this; }
    desc_reader& read_u32_array(uint32_t*, uint32_t, const char*) override { return *this; }
    desc_reader& read_float_array(float*, uint32_t, const char*) override { return *this; }
    desc_reader& read_double_array(double*, uint32_t, const char*) override { return *this; }
    desc_reader& read_u8_array(uint8_t*, uint32_t, const char*) override { return *this; }
    desc_reader& read_element_header(element_header&, const char*) override { return *this; }
    desc_reader& skip_element(const char*) override { return *this; }
    desc_reader& read_pose(matrix& out, const char* name) override;
    desc_reader& read_param(desc_param&, const char*) override { return *this; }
    // Nothing is ever read, so nothing can run short.
    bool failed() const override { return false; }
    uint64_t remaining() const override { return 0; }
    void refuse(const char*) override {}

    desc_writer& flush() override;
    desc_writer& set_features(uint32_t features) override;
    desc_writer& write_bool(uint32_t value, const char* name) override;
    desc_writer& write_u8(uint8_t value, const char* name) override;
    desc_writer& write_u16(uint16_t value, const char* name) override;
    desc_writer& write_s16(int16_t value, const char* name) override;
    desc_writer& write_u32(uint32_t value, const char* name) override;
    desc_writer& write_float(float value, const char* name) override;
    desc_writer& write_double(double value, const char* name) override;
    desc_writer& write_u8_array(const uint8_t* values, uint32_t length, const char* name) override;
    desc_writer& write_u16_array(const uint16_t* values, uint32_t length, const char* name) override;
    desc_writer& write_u32_array(const uint32_t* values, uint32_t length, const char* name) override;
    desc_writer& write_float_array(const float* values, uint32_t length, const char* name) override;
    desc_writer& write_double_array(const double* values, uint32_t length, const char* name) override;
    desc_writer& write_bytes(const void* bytes, uint32_t length, const char* name) override;
    desc_writer& begin_element(const element_header& header) override;
    desc_writer& end_element() override;
    desc_writer& write_vec3(const vec3f& value, const char* name) override;
    desc_writer& write_quat(const quatf& value, const char* name) override;
    desc_writer& write_pose(const matrix& value, const char* name) override;
    desc_writer& write_param(const desc_param& value, const char* name) override;

  private:
    // The depth's tabs, then the line buffer's text (cut to the buffer), then "\n".
    void write_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void put(const char* text, uint32_t n);
    void indent();
    // The name line, then the values ten to a line, one level deeper; `print` formats value i.
    template <typename F> void write_array(uint32_t count, const char* name, F print);

    ref_ptr<file_writer> file_;
    bool owns_file_ = false;
    uint32_t writing_ = 0;
    uint32_t depth_ = 0;
    uint32_t features_ = 0;
    uint32_t kind_ = desc_kind_text;
    char path_[1024] = {};
    char line_[1024] = {};
};
