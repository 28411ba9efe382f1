// memory_input_stream: a reading stream over a counted memory_reader, through which the physics
// side reads cooked mesh data and descriptions.
//
// It offers the two reading faces the physics descriptions ask for: a byte face (read n bytes) and
// a typed face (u8, u16, u32, u64, float, double in the stream's byte order; little-endian unless
// `little_endian` is cleared). The description formats themselves are read by the physics side on
// top of these faces.
//
// Every read is checked against the reader's bytes: a short read copies what is left, zeroes the
// rest of the output and sets the sticky `failed` flag. One thread at a time.
#pragma once

#include <cstdint>

#include "core/files/memory_reader.h"

// The byte face.
class input_stream_bytes {
  public:
    // Copies count bytes from the cursor and advances it; returns the bytes actually copied.
    virtual uint32_t read(void* destination, uint32_t count) = 0;

  protected:
    ~input_stream_bytes() = default;
};

// The typed face: fixed-width values in the stream's byte order.
class input_stream_typed {
  public:
    virtual uint8_t read_u8() = 0;
    virtual uint16_t read_u16() = 0;
    virtual uint32_t read_u32() = 0;
    virtual uint64_t read_u64() = 0;
    virtual float read_float() = 0;
    virtual double read_double() = 0;

  protected:
    ~input_stream_typed() = default;
};

class alignas(16) memory_input_stream final : public virtual input_stream_bytes,
                                              public virtual input_stream_typed {
  public:
    // From the global heap; null when out of memory. The reader may be set later.
    static memory_input_stream* create(ref_ptr<memory_reader> reader = {});
    explicit memory_input_stream(ref_ptr<memory_reader> r = {})
        : reader(static_cast<ref_ptr<memory_reader>&&>(r)) {}
    virtual ~memory_input_stream() = default;
    memory_input_stream(const memory_input_stream&) = delete;
    memory_input_stream& operator=(const memory_input_stream&) = delete;

    // Direct reads of 1, 2, 4 or 8 bytes as stored (no byte-order change); they chain.
    memory_input_stream& get(uint8_t& out) { return direct(&out, 1); }
    memory_input_stream& get(uint16_t& out) { return direct(&out, 2); }
    memory_input_stream& get(uint32_t& out) { return direct(&out, 4); }
    memory_input_stream& get(uint64_t& out) { return direct(&out, 8); }

    uint32_t read(void* destination, uint32_t count) override;
    uint8_t read_u8() override;
    uint16_t read_u16() override;
    uint32_t read_u32() override;
    uint64_t read_u64() override;
    float read_float() override;
    double read_double() override;

    bool failed() const { return failed_; }

    ref_ptr<memory_reader> reader;
    uint32_t little_endian = 1;

  private:
    memory_input_stream& direct(void* out, uint32_t n) {
        read(out, n);
        return *this;
    }
    template <class T> T typed();
    bool failed_ = false;
};
