/*
 * Reads and writes the records of source type presets and plain sound items, packs their values
 * into bit words, and owns the memory plain items live in. A plain item is cut from the pool's
 * free list and filled by load, and dispose sends its node back to that list. The first
 * select_data wraps the item's stream facts in a handle that later plays share. The item owns the
 * handle, while the handle refers to the item weakly, so the two form no cycle of counts.
 */
#include "sound/manager/sound_entry.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"

#include <cstring>
#include <new>

namespace {

// The index is the preset number that items store, and the text is the section name the library
// reader opens, so no entry can move or be reworded unless the library data changes with it.
const char* const preset_names[sound_preset_count] = {
    "Default",
    "Ambient Very Loud",
    "Ambient Loud",
    "Ambient Medium",
    "Ambient Quiet",
    "Ambient Very Quiet",
    "Hit Huge",
    "Hit Large",
    "Hit Medium",
    "Hit Small",
    "Gunshot Large",
    "Gunshot Medium",
    "Gunshot Small",
    "Gunshot Silent",
    "Weapon Reload",
    "Explosion Large",
    "Explosion Medium",
    "Explosion Small",
    "Footsteps Human Run",
    "Footsteps Human Walk",
    "Footsteps Human Crouch",
    "Footsteps Monster Large",
    "Footsteps Monster Small",
    "Voice Human Shout",
    "Voice Human Loud",
    "Voice Human Medium",
    "Voice Human Whisper",
    "Voice Monster Loud",
    "Voice Monster Medium",
    "Voice Monster Quiet",
    "Footsteps Monster Medium",
    "Explosion Huge",
    "Hit Bullet",
    "Voice Human Scenario",
    "Voice Human Multiplayer",
    "Gunshot Huge",
    "Gunshot Close",
    "Motion Quiet",
    "Motion Medium",
    "Motion Loud",
    "Voice Human Louder",
    "Voice Human Group",
    "Voice Human Battle",
};

// The effects bus takes a sound whose record names no bus the mixer has.
constexpr uint32_t fallback_bus = 2;

const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

} // namespace

const char* sound_source_type_preset::name_of(uint32_t n) {
    return n < sound_preset_count ? preset_names[n] : preset_names[0];
}

// Both directions share one field list: the packed bits go to locals first, which a writer sends
// and a reader overwrites. The call stands left of `&& ok`, so it runs even after an earlier value
// failed.
bool sound_source_type_preset::io(archive_stream& ar) {
    uint8_t bus_v = uint8_t(bus());
    uint8_t spl_v = uint8_t(spl());
    bool oneshot = oneshot_ignore();
    bool ok = ::io(ar, "bus", bus_v);
    ok = ::io(ar, "spl", spl_v) && ok;
    ok = ::io(ar, "base_dist", base_dist) && ok;
    ok = ::io(ar, "lsf_max_distance", lsf_max_distance) && ok;
    ok = ::io(ar, "lsf_freq", lsf_freq) && ok;
    ok = ::io(ar, "lsf_gain_limit", lsf_gain_limit) && ok;
    ok = ::io(ar, "lsf_slope", lsf_slope) && ok;
    ok = ::io(ar, "hsf_max_distance", hsf_max_distance) && ok;
    ok = ::io(ar, "hsf_freq", hsf_freq) && ok;
    ok = ::io(ar, "hsf_gain_limit", hsf_gain_limit) && ok;
    ok = ::io(ar, "hsf_slope", hsf_slope) && ok;
    ok = ::io(ar, "max_makeup_gain", max_makeup_gain) && ok;
    ok = ::io(ar, "reverb_level", reverb_level) && ok;
    ok = ::io(ar, "echo_level", echo_level) && ok;
    ok = ::io(ar, "rolloff_factor", rolloff_factor) && ok;
    ok = ::io(ar, "oneshot_ignore", oneshot) && ok;
    if (!ar.is_writer()) {
        // The field has four bits, so 12 to 15 fit it yet name no bus; a record with 13 is logged
        // and ends up on bus 2.
        uint32_t b = bus_v & 0xF;
        if (b >= sound_bus_count) {
            log_printf("! sound preset: bus %u is past the mixer's %u buses; bus %u is used", unsigned(bus_v),
                       unsigned(sound_bus_count), unsigned(fallback_bus));
            b = fallback_bus;
        }
        bits = 0;
        set_bus(b);
        set_spl(spl_v);
        set_oneshot_ignore(oneshot);
    }
    return ok && !ar.failed();
}

// ---- data handles -------------------------------------------------------------------------------

sound_data_handle::sound_data_handle(sound_entry* item) {
    item_.set_object(item);
}

sound_data_handle::~sound_data_handle() = default;

sound_entry* sound_data_handle::item() const {
    return item_.get<sound_entry>();
}

sound_entry_plain* sound_data_handle::plain() const {
    sound_entry* i = item();
    return i ? i->as_plain() : nullptr;
}

const char* sound_data_handle::short_name() const {
    const sound_entry* i = item();
    if (!i) return "";
    const char* n = text_of(i->name());
    // The name human\step\run_01 gives run_01; one that ends in a backslash gives an empty string.
    const char* slash = std::strrchr(n, '\\');
    return slash ? slash + 1 : n;
}

// ---- items --------------------------------------------------------------------------------------

void sound_entry::dispose(int flags) {
    // The pool's release runs the destructor and reuses the node, so no member may be read after
    // it. Without a pool, bit 0 of flags decides whether the storage is freed too or just
    // destroyed in place.
    if (pool) {
        pool->release(this);
        return;
    }
    if (flags & 1)
        delete this;
    else
        this->~sound_entry();
}

bool sound_stream_facts::read(archive_stream& ar) {
    uint16_t peak = 0, begin = 0;
    uint8_t channels = 0;
    uint32_t bytes = 0;
    bool ok = io(ar, "rms_peak", peak);
    ok = io(ar, "rms_begin", begin) && ok;
    ok = io(ar, "num_channels", channels) && ok;
    ok = io(ar, "bytes_total", bytes) && ok;
    if (!ok || ar.failed()) return false;
    const uint32_t ch = channels & 3;
    if (ch != 1 && ch != 2) {
        log_printf("! sound item: %u channels; only mono and stereo sounds play", unsigned(channels));
        return false;
    }
    rms_peak = peak;
    rms_begin = begin;
    // Samples take two bytes: 176400 bytes of stereo are 88200 samples and 44100 frames, one
    // second at 44100 Hz. The mask keeps the count out of the channel bits above it.
    const uint32_t frames = (bytes / 2 / ch) & 0x1FFFFFFF;
    bits = (bits & (1u << 31)) | (ch << 29) | frames;
    return true;
}

bool sound_stream_facts::write(archive_stream& ar) const {
    const uint8_t ch = uint8_t(channels());
    bool ok = io(ar, "rms_peak", rms_peak);
    ok = io(ar, "rms_begin", rms_begin) && ok;
    ok = io(ar, "num_channels", ch) && ok;
    ok = io(ar, "bytes_total", uint32_t(frames() * 2u * ch)) && ok;
    return ok;
}

sound_entry_plain::~sound_entry_plain() {
    delete data_.load(std::memory_order_relaxed);
}

void sound_entry_plain::release_data() {
    // The handle stays (requests may still point at it); what it loaded goes.
    if (sound_data_handle* d = data_handle()) d->unload();
}

uint32_t sound_entry_plain::volume_code(float v) {
    // Written as a negation so that NaN, which fails the comparison, becomes 0 as well.
    if (!(v >= 0.0f)) v = 0.0f;
    if (v > 2.0f) v = 2.0f;
    // Maps 0 to 2 onto codes 0 to 126, rounded to nearest: 1.0 gives 63.5, cut to 63, which
    // nonpos_volume turns back into 1.0. A value of 0.5 gives code 32 and comes back as about
    // 0.508.
    return uint32_t(v * 0.5f * 126.0f + 0.5f) & 0x7F;
}

bool sound_entry_plain::load(archive_stream& ar, const str_shared& language) {
    bool localize = false, titles = false, hdr = false, looped = false;
    uint8_t radius = 0, spl_o = 255;
    float nonpos = 1.0f;
    uint32_t preset = 0;
    uint8_t effect = 0;
    bool ok = io(ar, "localizable", localize);
    ok = io(ar, "sub_titles", titles) && ok;
    ok = io(ar, "sub_radius", radius) && ok;
    ok = io(ar, "spl_override", spl_o) && ok;
    ok = io(ar, "nonpos_volume", nonpos) && ok;
    ok = io(ar, "nonpos_hdr", hdr) && ok;
    ok = io(ar, "using_as_looped", looped) && ok;
    ok = io(ar, "type_preset", preset) && ok;
    ok = io(ar, "effect", effect) && ok;
    // Up to here the item is untouched. Past this line flags and effect change even if the stream
    // facts are then refused, so a false result does not promise an unchanged item.
    if (!ok || ar.failed()) return false;
    effect_kind = effect;
    if (preset >= sound_preset_count) {
        log_printf("! sound item %s: type_preset %u is past the %u presets; preset 0 (%s) is used",
                   text_of(name()), unsigned(preset), unsigned(sound_preset_count), preset_names[0]);
        preset = 0;
    }
    if (!(nonpos >= 0.0f && nonpos <= 2.0f))
        log_printf("! sound item %s: nonpos_volume %g is outside 0 to 2; clamped", text_of(name()),
                   double(nonpos));
    // The preset has six bits from bit 10 on, and the check above makes it fit; a larger number
    // would spill into the looped bit. Preset 10 with no override (255), volume 1.0 and the rest
    // off gives 1020 + 10240 + 8257536 = 8268796.
    flags = (localize ? 1u : 0u) | (titles ? 2u : 0u) | (uint32_t(spl_o) << 2) | (preset << 10) |
            (looped ? 1u << 16 : 0u) | (volume_code(nonpos) << 17) | (hdr ? 1u << 24 : 0u) |
            (uint32_t(radius & 0x7F) << 25);
    if (!localize) return facts.read(ar);
    // Only the record of the active language is read; without one the item keeps no frames.
    bool found_ok = true;
    uint32_t count = 0;
    const bool array_ok = io_array(ar, 0, "langs", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
        str_shared lang;
        if (!io(rec, "lang", lang)) return false;
        // Every record is read through: unsized sections end where their last value does.
        sound_stream_facts f;
        // A local struct takes the record, so a refused one in another language neither touches
        // facts nor fails the load. If no record has the active language, found_ok stays true and
        // the item still loads.
        const bool read = f.read(rec);
        if (lang == language) {
            found_ok = read;
            if (read) facts = f;
        }
        return !rec.failed();
    });
    return array_ok && found_ok;
}

bool sound_entry_plain::save(archive_stream& ar, const str_shared& language) const {
    return save_localized(ar, &language, &facts, 1);
}

bool sound_entry_plain::save_localized(archive_stream& ar, const str_shared* languages,
                                       const sound_stream_facts* lang_facts, uint32_t n) const {
    const bool localize = localizable(), titles = sub_titles(), hdr = nonpos_hdr(),
               looped = using_as_looped();
    const uint8_t radius = uint8_t(sub_radius()), spl_o = uint8_t(spl_override());
    const float nonpos = nonpos_volume();
    const uint32_t preset = type_preset();
    const uint8_t effect = effect_kind;
    bool ok = io(ar, "localizable", localize);
    ok = io(ar, "sub_titles", titles) && ok;
    ok = io(ar, "sub_radius", radius) && ok;
    ok = io(ar, "spl_override", spl_o) && ok;
    ok = io(ar, "nonpos_volume", nonpos) && ok;
    ok = io(ar, "nonpos_hdr", hdr) && ok;
    ok = io(ar, "using_as_looped", looped) && ok;
    ok = io(ar, "type_preset", preset) && ok;
    ok = io(ar, "effect", effect) && ok;
    if (!localize) return facts.write(ar) && ok;
    uint32_t count = n;
    return io_array(ar, 0, "langs", "rec_%04d", count,
                    [&](archive_stream& rec, uint32_t i) {
                        return io(rec, "lang", languages[i]) && lang_facts[i].write(rec);
                    }) &&
           ok;
}

sound_data_handle* sound_entry_plain::select_data(uint32_t*, const str_shared&, const str_shared&) {
    if (sound_data_handle* d = data_handle()) return d;
    sound_data_handle* made = new (std::nothrow) sound_data_handle(this);
    if (!made) return nullptr;
    // Points into the item, not at a copy, so a language reload that rewrites facts in place shows
    // through a handle made before it.
    made->data = &facts;
    made->size = sizeof facts;
    sound_data_handle* expected = nullptr;
    // Two first plays may both build a handle. One exchange succeeds; the other gets the winner in
    // expected and deletes its own, which no other thread has seen. Release order publishes the
    // handle with its fields filled in.
    if (data_.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    delete made;
    return expected;
}

uint32_t sound_entry_plain::spl(const sound_source_type_preset* presets, uint32_t preset_count) const {
    if (spl_override() != 255) return spl_override();
    const uint32_t p = type_preset();
    return presets && p < preset_count ? presets[p].spl() : 0;
}

// ---- the pool -----------------------------------------------------------------------------------

sound_entry_pool::~sound_entry_pool() {
    for (void* b : blocks_)
        mem_free(b);
}

sound_entry_plain* sound_entry_pool::create() {
    node* n = nullptr;
    {
        lock_guard<spin_lock> g(lock_);
        if (!free_) {
            void* block = mem_alloc(block_bytes, "sound_entry_pool");
            if (!block) return nullptr;
            // The destructor frees what blocks_ lists, so a block that could not be listed is
            // given back at once, before its nodes are linked.
            if (!blocks_.push_back(block)) {
                mem_free(block);
                return nullptr;
            }
            // Linked in address order; the last links to none.
            char* base = static_cast<char*>(block);
            for (uint32_t i = 0; i < nodes_per_block; ++i)
                reinterpret_cast<node*>(base + i * node_bytes)->next =
                    i + 1 < nodes_per_block ? reinterpret_cast<node*>(base + (i + 1) * node_bytes) : nullptr;
            free_ = reinterpret_cast<node*>(base);
        }
        n = free_;
        // The link is read now because the item built below overwrites it. Once unlinked, the node
        // belongs to this call alone, so construction needs no lock.
        free_ = n->next;
    }
    auto* item = new (n) sound_entry_plain;
    item->pool = this;
    item->add_ref();
    return item;
}

void sound_entry_pool::release(sound_entry* item) {
    if (!item) return;
    // The destructor runs first, since the link is then written over the item's first bytes. The
    // cast relies on the sound_entry part starting at the node's address. The node freed last is
    // the next one create takes.
    item->~sound_entry();
    node* n = reinterpret_cast<node*>(item);
    lock_guard<spin_lock> g(lock_);
    n->next = free_;
    free_ = n;
}
