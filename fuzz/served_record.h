// What the class-record fuzz targets share: while a target makes its objects, every class's static
// data lookup is served one exact-size copy of the input, and the class families are registered
// once for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/archive/static_data.h"
#include "core/files/memory_reader.h"
#include "game/game_libinit.h"

namespace served_record {

// The record the lookup serves; none outside a scope.
inline std::vector<uint8_t>*& current() {
    static std::vector<uint8_t>* record = nullptr;
    return record;
}

inline ref_ptr<memory_reader> serve(const char*) {
    std::vector<uint8_t>* r = current();
    if (!r || r->empty()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(r->data(), int32_t(r->size())));
}

// The input copied to its exact size, so that a read past the record's bytes is caught, and served
// to every class until the scope ends.
class scope {
  public:
    scope(const uint8_t* data, size_t size) : record(data, data + size) {
        static const bool ready = (static_data_set_lookup(&serve), register_class_families(), true);
        (void)ready;
        current() = &record;
    }
    ~scope() { current() = nullptr; }
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

    std::vector<uint8_t> record;
};

} // namespace served_record
