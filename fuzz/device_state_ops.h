// The devices' fuzz targets' round trip: a configuration and a state read from the bytes, the
// target's own rules checked on whatever loaded, and what loaded written back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/uobject/uobject.h"
#include "game/object/object_factory.h"

template <class Check>
void device_state_round_trip(uobject& o, const std::vector<uint8_t>& bytes, Check check) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return;
    if (!o.load_config(*r, 30) || !o.load_state(*r, 30)) {
        check(&o);
        return;
    }
    check(&o);
    storage_ref back(memory_writer::create());
    ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
    if (!out) return;
    o.save_config(*out);
    o.save_state(*out);
    out->finish();
}
