// desc_io: one path for a record's fields. A record states its fields once, in stream order, in a
// function over desc_io; the same function reads or writes by the direction the io was made with.
// Fields that a record writes as a constant and does not keep on reading go through the `fixed_`
// calls: written with the constant, read into a scratch value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "physics/descriptions/desc_stream.h"

class desc_io {
  public:
    explicit desc_io(desc_reader& r) : r_(&r) {}
    explicit desc_io(desc_writer& w) : w_(&w) {}

    bool reading() const { return r_ != nullptr; }
    desc_reader& reader() const { return *r_; }
    desc_writer& writer() const { return *w_; }
    uint32_t kind() const { return r_ ? r_->kind() : w_->kind(); }
    uint32_t features() const { return r_ ? r_->features() : w_->features(); }
    bool uses_field_names() const { return r_ ? r_->uses_field_names() : w_->uses_field_names(); }
    // The field name printf-style into `out` for streams that carry names; "" for the rest, whose
    // records skip the formatting (a binary read of a joint would otherwise print dozens).
    template <class... A>
    const char* field_name(char* out, size_t size, const char* format, A... args) const {
        if (!uses_field_names()) return "";
        std::snprintf(out, size, format, args...);
        return out;
    }
    // Optional fields follow the stream's features word in both directions: our writers carry the
    // word they write fields for, and files of older versions lack the fields of their clear bits.
    bool has(uint32_t bit) const { return (features() & bit) != 0; }
    bool failed() const { return r_ ? r_->failed() : w_->failed(); }
    desc_context& context() const { return r_ ? r_->context : w_->context; }

    void u32(uint32_t& v, const char* name) {
        if (r_)
            r_->read_u32(v, name);
        else
            w_->write_u32(v, name);
    }
    void u16(uint16_t& v, const char* name) {
        if (r_)
            r_->read_u16(v, name);
        else
            w_->write_u16(v, name);
    }
    // A 16-bit member stored as a u32 field.
    void u16_as_u32(uint16_t& v, const char* name) {
        uint32_t wide = v;
        u32(wide, name);
        if (r_) v = uint16_t(wide);
    }
    void f32(float& v, const char* name) {
        if (r_)
            r_->read_float(v, name);
        else
            w_->write_float(v, name);
    }
    void boolean(uint32_t& v, const char* name) {
        if (r_)
            r_->read_bool(v, name);
        else
            w_->write_bool(v, name);
    }
    void flags(uint32_t& v, const char* name) {
        if (r_)
            r_->read_flags(v, name);
        else
            w_->write_flags(v, name);
    }
    void enumeration(uint32_t& v, const char* name) {
        if (r_)
            r_->read_enum(v, name);
        else
            w_->write_enum(v, name);
    }
    void vec3(vec3f& v, const char* name) {
        if (r_)
            r_->read_vec3(v, name);
        else
            w_->write_vec3(v, name);
    }
    void quat(quatf& v, const char* name) {
        if (r_)
            r_->read_quat(v, name);
        else
            w_->write_quat(v, name);
    }
    void pose(matrix& v, const char* name) {
        if (r_)
            r_->read_pose(v, name);
        else
            w_->write_pose(v, name);
    }

    void fixed_u32(uint32_t value, const char* name) { u32(value, name); }
    void fixed_f32(float value, const char* name) { f32(value, name); }
    void fixed_bool(uint32_t value, const char* name) { boolean(value, name); }
    void fixed_flags(uint32_t value, const char* name) { flags(value, name); }
    void fixed_enum(uint32_t value, const char* name) { enumeration(value, name); }
    void fixed_vec3(vec3f value, const char* name) { vec3(value, name); }
    // A 256-byte text field: written from `text` ("null" when it is null), read and dropped.
    void fixed_text(const char* text, const char* name) {
        if (r_) {
            char scratch[256];
            r_->read_text(scratch, sizeof(scratch), name);
        } else {
            w_->write_text(text ? text : "null", 256, name);
        }
    }

    // A pointer to another record, stored as its list index.
    template <class T> void ref(desc_ref list, T*& object, const char* name) {
        uint32_t index = r_ ? desc_no_index : w_->index_of(list, object);
        u32(index, name);
        if (r_) object = static_cast<T*>(r_->object_at(list, index));
    }

  private:
    desc_reader* r_ = nullptr;
    desc_writer* w_ = nullptr;
};
