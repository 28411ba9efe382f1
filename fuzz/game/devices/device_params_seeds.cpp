// Writes the seed inputs of the device fuzz target: the demo's gas mask, filter, medical kit and
// charger records compiled by the content compiler (keyed and plain), and the four devices' saved
// configurations and states, each behind its selector byte, whole and cut short.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/devices/device_classes.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "tools/contentc/class_params.h"

namespace device_params_seeds {

// Seeds come in two passes: compiled demo records matched to these names by CRC, then states saved
// from freshly created entities. A name's index is also the low two bits of the selector byte, so
// the order must match the fuzz target's own list. Records get selectors 0 to 3 and states 4 to 7;
// a saved CHARGER is 7.
const char* const classes[4] = {"GASMASK", "FILTER", "MEDKIT", "CHARGER"};

// The cut copy keeps the first two thirds, counted with the selector: 30 bytes become 20, still
// led by the byte that picks the class.
bool write_one(const std::string& dir, const std::string& name, uint8_t selector,
               const std::vector<uint8_t>& b) {
    std::vector<uint8_t> bytes{selector};
    bytes.insert(bytes.end(), b.begin(), b.end());
    return seed_file::write(dir, name, bytes) &&
           seed_file::write(dir, name + "_cut", bytes.data(), bytes.size() * 2 / 3);
}

std::vector<uint8_t> saved(uobject& o) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> out = archive_writer_create(storage.get(), 0);
        if (!out) return {};
        // Configuration goes before state because the target loads them from one stream in that
        // order.
        o.save_config(*out);
        o.save_state(*out);
        out->finish();
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::ifstream in(folders[1] + "/keyed/demo_items.txt");
    if (!in) {
        std::fprintf(stderr, "device_params: no demo item records in %s\n", folders[1].c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    bool ok = true;
    // Counts on through both passes, so numbers never repeat: if the keyed pass writes four
    // records, the plain one starts at record_4_plain.
    int n = 0;
    for (bool keyed : {true, false}) {
        std::vector<content::class_record> records;
        content::error err;
        if (!content::compile_class_params(text.str(), "demo_items.txt", keyed, records, err)) {
            std::fprintf(stderr, "device_params: %s\n", err.text().c_str());
            return false;
        }
        for (const content::class_record& r : records)
            for (uint8_t i = 0; i < 4; ++i)
                if (r.class_id == crc32(classes[i], uint32_t(std::char_traits<char>::length(classes[i]))))
                    ok = write_one(dir, "record_" + std::to_string(n++) + (keyed ? "_keyed" : "_plain"), i,
                                   r.bytes) &&
                         ok;
    }
    // create_entity below needs the classes registered, and the queue is installed before any
    // entity exists.
    register_class_families();
    delayed_call_queue calls;
    delayed_call_queue::set_instance(&calls);
    for (uint8_t i = 0; i < 4; ++i) {
        uobject* o = create_entity(make_clsid(classes[i]));
        if (!o) return false;
        // Values inside the bounds the target checks, so the whole state seeds start from a
        // plausible device.
        if (medkit* k = uobject_cast<medkit>(o)) k->set_ampoule_count(3);
        if (charger* c = uobject_cast<charger>(o)) c->charge = 0.5f;
        if (filter* f = uobject_cast<filter>(o)) f->amount_left = 600.0f;
        ok = write_one(dir, std::string("state_") + classes[i], uint8_t(4 | i), saved(*o)) && ok;
        destroy_object(o);
    }
    calls.clear();
    // The queue is a local, so the shared instance must let go of it before this function returns.
    delayed_call_queue::set_instance(nullptr);
    // Demo text that compiles but holds none of the four classes leaves n at 0 and counts as a
    // failure.
    return ok && n > 0;
}

} // namespace device_params_seeds

static const seed_file::registration registered_seeds({"device_params",
                                                       {"corpus folder", "demo records folder"},
                                                       &device_params_seeds::write_seeds});
