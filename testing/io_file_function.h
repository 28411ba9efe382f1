// A plain function as the file layer's source, for tests that serve reads from a tree of their own.
// For programs that link the core.
#pragma once

#include "core/async/io_request.h"

namespace test_support {

using io_read_fn = bool (*)(const char* path, io_bytes** out, uint32_t* unpacked_size);

class io_file_function final : public io_file_source {
  public:
    io_read_fn fn = nullptr;
    bool read_file(const char* path, io_bytes** out, uint32_t* unpacked_size) override {
        return fn && fn(path, out, unpacked_size);
    }
};

// Installs fn as the source (null: no source, loose files are read). The source it replaces is
// what io_get_file_source answered before, for the test to put back.
inline void set_io_file_reader(io_read_fn fn) {
    static io_file_function source;
    if (!fn) {
        io_set_file_source(nullptr);
        return;
    }
    source.fn = fn;
    io_set_file_source(&source);
}

} // namespace test_support
