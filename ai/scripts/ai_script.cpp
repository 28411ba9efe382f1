/*
 * Fills, reads and writes one script record. The add_part helpers append through add_part, then
 * set values or flags on the new part, and do nothing more when the append failed; reset empties
 * the record before such a refill. load and save walk the same keys in the same order, so a change
 * to one needs the same change in the other. load tests the part count before it reserves room,
 * and a failed load ends with no parts and empty masks.
 */
#include "ai/scripts/ai_script.h"

#include "core/archive/archive_io.h"

namespace {

// The smallest bytes a part can take in a plain archive: its id, four type bytes and two flags.
constexpr uint32_t min_part_bytes = 4 + 4 * 1 + 2;

// Longer masks than the five words are read and their extra words dropped (up to a bound no
// writer comes near; past it the record is refused).
constexpr uint32_t max_mask_words = 64;

// Clearing first means an array shorter than five words leaves the remaining words zero; of seven
// words, the last two are read and dropped. A failed read leaves the mask as it was.
bool load_mask(archive_stream& ar, const char* key, precond_mask& m) {
    uint32_t words[max_mask_words] = {};
    uint32_t n = 0;
    if (!ar.read_u32_array(0, key, words, max_mask_words, n)) return false;
    m.clear();
    for (uint32_t i = 0; i < n && i < precond_mask::words; ++i)
        m.w[i] = words[i];
    return !ar.failed();
}

} // namespace

// A null script_name gives an empty name. The masks go with the parts, so no interrupt of the
// previous script acts on the next one.
void ai_script::reset(uint8_t script_id, const char* script_name) {
    id = script_id;
    name = script_name ? str_shared(script_name) : str_shared();
    parts.free();
    interrupts.clear();
    neg_interrupts.clear();
}

// The returned pointer holds only until the next append, which may move the parts as the list
// grows.
ai_part* ai_script::add_part(uint8_t part_id) {
    ai_part* p = parts.emplace_back();
    if (p) p->part = part_id;
    return p;
}

ai_part* ai_script::add_part_int(uint8_t part_id, uint32_t v) {
    ai_part* p = add_part(part_id);
    if (p) p->data[0].set_u32(v);
    return p;
}

ai_part* ai_script::add_part_int2(uint8_t part_id, uint32_t v0, uint32_t v1) {
    ai_part* p = add_part_int(part_id, v0);
    if (p) p->data[1].set_u32(v1);
    return p;
}

ai_part* ai_script::add_part_str(uint8_t part_id, const str_shared& v) {
    ai_part* p = add_part(part_id);
    if (p) p->data[0].set_string(v);
    return p;
}

void ai_script::add_part_int_exit(uint8_t part_id, uint32_t v) {
    if (ai_part* p = add_part_int(part_id, v)) p->on_exit = true;
}

ai_part* ai_script::add_part_int_enter(uint8_t part_id, uint32_t v) {
    ai_part* p = add_part_int(part_id, v);
    if (p) p->on_enter = true;
    return p;
}

ai_part* ai_script::add_part_exit(uint8_t part_id) {
    ai_part* p = add_part(part_id);
    if (p) p->on_exit = true;
    return p;
}

// v must not be the data of one of this script's own parts: the append can move them before the
// values are copied. parts_push_back copies first and so allows it.
ai_part* ai_script::add_part_values(uint8_t part_id, const vs_value (&v)[4]) {
    ai_part* p = add_part(part_id);
    if (p)
        for (int i = 0; i < 4; ++i)
            p->data[i] = v[i];
    return p;
}

ai_part* ai_script::parts_push_back(const ai_part& part) {
    // The source may lie in the vector that grows: copy it out first.
    const ai_part copy = part;
    ai_part* p = parts.emplace_back();
    if (p) *p = copy;
    return p;
}

bool ai_script::load(archive_stream& ar) {
    parts.free();
    interrupts.clear();
    neg_interrupts.clear();
    uint32_t stored_id = 0, count = 0;
    io(ar, "_id", stored_id);
    io(ar, "_name", name);
    io(ar, "_parts", count);
    if (ar.failed()) return false;
    id = uint8_t(stored_id);
    // The count comes from outside: it must fit the vector and the bytes that follow.
    if (count > u_vector<ai_part>::max_elements || uint64_t(count) * min_part_bytes > ar.bytes_left(0)) {
        ar.fail("ai_script: part count past the record");
        return false;
    }
    // With 95 bytes left, a count of 9 (90 bytes at the least) gets here and 10 does not, so a
    // count the record cannot hold does not size this allocation.
    if (!parts.reserve(count)) {
        ar.fail("ai_script: no room for the parts");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t part_id = 0;
        io(ar, "_part", part_id);
        if (ar.failed()) break;
        if ((part_id & 0xFFu) >= ai_part::id_count) {
            ar.fail("ai_script: unknown part id");
            break;
        }
        ai_part* p = add_part(uint8_t(part_id));
        if (!p) {
            ar.fail("ai_script: no room for a part");
            break;
        }
        for (vs_value& v : p->data)
            if (!v.load(ar)) break;
        io(ar, "_on_enter", p->on_enter);
        io(ar, "_on_exit", p->on_exit);
        if (ar.failed()) break;
    }
    if (!ar.failed()) load_mask(ar, "_interrupts", interrupts);
    if (!ar.failed()) load_mask(ar, "_neg_interrupts", neg_interrupts);
    // The parts read before the failure go too, so no half-read script can run; id and name keep
    // what was read.
    if (ar.failed()) {
        parts.free();
        interrupts.clear();
        neg_interrupts.clear();
        return false;
    }
    return true;
}

// io takes its value by reference for both directions, so this const method hands it local copies,
// with the ids widened to the 32 bits load reads.
void ai_script::save(archive_stream& ar) const {
    uint32_t stored_id = id;
    str_shared n = name;
    uint32_t count = parts.size();
    io(ar, "_id", stored_id);
    io(ar, "_name", n);
    io(ar, "_parts", count);
    for (const ai_part& p : parts) {
        uint32_t part_id = p.part;
        bool enter = p.on_enter, exit = p.on_exit;
        io(ar, "_part", part_id);
        for (const vs_value& v : p.data)
            v.save(ar);
        io(ar, "_on_enter", enter);
        io(ar, "_on_exit", exit);
    }
    ar.write_u32_array(0, "_interrupts", interrupts.w, precond_mask::words);
    ar.write_u32_array(0, "_neg_interrupts", neg_interrupts.w, precond_mask::words);
}
