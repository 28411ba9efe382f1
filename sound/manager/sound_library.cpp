// The sound library's reader ("sounds.bin"), its lookups and the spoken language's switch.
#include "sound/manager/sound_manager.h"
#include "sound/music/music_player.h"
#include "sound/environment/sound_environment.h"
#include "sound/manager/sound_voice.h"
#include "sound/mixer/mixer_channel.h"

#include <new>

#include "animation/resources/anim_resource_manager.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/files/loose_file.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "platform/os/os_clock.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_request.h"
#include "sound/manager/sound_sort.h"

namespace {

constexpr const char* library_path = "content\\sounds\\sounds.bin";

const char* entry_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

double seconds_since(uint64_t start) {
    const uint64_t f = plat::counter_frequency();
    return f ? double(plat::counter() - start) / double(f) : 0.0;
}

// The fewest bytes a record of an array can take ("type" and an empty name in a plain archive):
// a count past what the bytes left could hold is a damaged one.
constexpr uint32_t min_record_bytes = 5;

// Keeps a damaged count from sizing a huge reserve: with 100 bytes left, a count of a million
// becomes 20, since a record takes at least five. A count that fits passes unchanged.
uint32_t capped_count(archive_stream& ar, uint32_t count) {
    const uint32_t most = ar.bytes_left(0) / min_record_bytes;
    return count < most ? count : most;
}

} // namespace

// ---- languages ----------------------------------------------------------------------------------

void sound_manager::set_supported_languages(const u_vector<str_shared>& list) {
    // The same list goes to both: load_library rebuilds languages_ from engine_languages_ on each
    // load, so the latter has to keep the full list.
    engine_languages_.clear();
    languages_.clear();
    for (const str_shared& l : list) {
        engine_languages_.push_back(l);
        languages_.push_back(l);
    }
}

bool sound_manager::supports_language(const str_shared& id) const {
    // No list means no limit. validate_language leans on this: it takes languages_[0] after a
    // refusal, which an empty list cannot give.
    if (languages_.empty()) return true;
    for (const str_shared& l : languages_)
        if (l == id) return true;
    return false;
}

// Notes the wish and no more; language_ itself changes in apply_language, or in a library load
// that has a language list. An unsupported name leaves the earlier request standing.
void sound_manager::set_language(const char* name) {
    const str_shared id = name ? str_shared(name) : str_shared();
    if (!supports_language(id)) {
        log_printf("Unsupported language: %s", name ? name : "");
        return;
    }
    requested_language_ = id;
}

void sound_manager::validate_language() {
    if (!supports_language(requested_language_)) {
        log_printf("Unsupported language: %s", entry_text(requested_language_));
        requested_language_ = languages_[0];
    }
    language_ = requested_language_;
}

// Switches in a fixed order: end the requests, detach voices and channels, unload the handles,
// choose the language, reread the records. Unloading first would take data from under a channel
// that still plays it, and rereading must follow validate_language because load picks its record
// by language_.
void sound_manager::apply_language() {
    if (requested_language_ == language_) return;
    {
        // The locks are taken in the order update, active, library, with voices_lock_ inside them;
        // code that nests them needs the same order, or two threads can block each other. They are
        // dropped before the log line and the animation call.
        lock_guard<named_lock> u(update_lock_);
        lock_guard<spin_lock> a(active_lock_);
        lock_guard<spin_lock> l(library_lock_);
        speech_language_changed.store(true, std::memory_order_release);
        // Nothing keeps speaking in the old language: the sounds of localizable entries end.
        for (const ref_ptr<sound_play_request>& r : active_requests_) {
            sound_entry* it = r->data ? r->data->item() : nullptr;
            sound_entry_plain* p = it ? it->as_plain() : nullptr;
            sound_instance* s = r->instance.get();
            if (p && p->localizable() && s) s->cancel();
        }
        // Their channels go before the data they read does.
        {
            lock_guard<spin_lock> g(voices_lock_);
            for (ref_ptr<sound_voice>& v : pending_voices_)
                if (sound_data_handle* d = v->voice_data(); d && d->plain() && d->plain()->localizable())
                    v->forget_data();
        }
        for (ref_ptr<sound_voice>& v : voices_) {
            sound_data_handle* d = v->voice_data();
            if (!d || !d->plain() || !d->plain()->localizable()) continue;
            // A started voice gives up its channel as well; the pointer is cleared because the
            // channel no longer belongs to it.
            if (mixer_channel* c = v->channel) c->release();
            v->channel = nullptr;
            v->forget_data();
        }
        // A pass over the channels themselves catches those that hold localizable data but that no
        // voice in the list points at.
        for (uint32_t i = 0; i < channel_count_; ++i) {
            mixer_channel* c = channels_[i];
            if (c->data && c->data->plain() && c->data->plain()->localizable()) c->release();
        }
        for (sound_entry* it : items_) {
            sound_entry_plain* p = it->as_plain();
            if (p && p->localizable()) {
                p->release_data();
                // The entry's name does not change with the language, so what is kept under it has
                // to go too.
                l2_.remove(p->name());
            }
        }
        validate_language();
        reload_localized();
    }
    log_printf("* [sound] speech language: %s (%u localized sounds)", entry_text(language_),
               localized_count());
    // The animation side notes a change only when the language differs from what it reads.
    if (speech_anim_) speech_anim_->set_speech_language(language_);
}

// Rereads the library from its kept file and loads localizable plain items in place, so pointers
// and handles to them stay valid. It expects library_lock_ to be held and the item keys to be
// built, as find_entry serves the lookup. Without a kept file it does nothing.
void sound_manager::reload_localized() {
    ref_ptr<archive_stream> ar = library_file_ ? archive_open(library_file_) : ref_ptr<archive_stream>();
    if (!ar) return;
    ar->mute_failures();
    // The sections before the entries are walked through as the first reading read them.
    sound_source_type_preset scratch[sound_preset_count];
    // These presets go into scratch, so the ones in use are not rewritten during a language
    // switch.
    archive_io_section presets = io_section(*ar, 0, "sound_source_type_preset");
    if (!presets) return;
    for (uint32_t i = 0; i < sound_preset_count; ++i) {
        archive_io_section sub = io_section(*presets, 0, sound_source_type_preset::name_of(i));
        if (!sub || !scratch[i].io(*sub)) return;
    }
    sound_entry_pool& pool = *item_pool_;
    uint32_t count = 0;
    io_array(*ar, 0, "sound_params", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
        uint32_t type = 0;
        str_shared name;
        if (!io(rec, "type", type) || !io(rec, "name", name)) return false;
        sound_entry* found = type == sound_entry::plain ? find_entry(name) : nullptr;
        sound_entry_plain* p = found ? found->as_plain() : nullptr;
        // A refused record, such as one with a bad channel count, lets the walk go on; a failed
        // stream ends it, because the start of the next record is then unknown.
        if (p && p->localizable()) return p->load(rec, language_) || !rec.failed();
        // Every other record is read through into a scratch entry: the next one follows it.
        sound_entry* e = sound_entry_create(type, pool);
        if (!e) return false;
        e->load(rec, language_);
        e->release();
        return !rec.failed();
    });
}

// ---- the library --------------------------------------------------------------------------------

uint32_t sound_manager::localized_count() const {
    uint32_t n = 0;
    for (sound_entry* it : items_) {
        sound_entry_plain* p = it->as_plain();
        if (p && p->localizable()) ++n;
    }
    return n;
}

bool sound_manager::load_metadata() {
    const uint64_t start = plat::counter();
    ref_ptr<memory_reader> file =
        vfs_exists_instance() ? vfs::instance()->read_file(library_path) : ref_ptr<memory_reader>();
    // The loose file is tried when there is no virtual file system or when that gave no file.
    if (!file && loose_file_exists(library_path))
        file = ref_ptr<memory_reader>(loose_file_read(library_path));
    log_printf("* [sound] metadata file: %f sec", seconds_since(start));
    if (!file) {
        log_printf("! [sound] no sound library: %s", library_path);
        return false;
    }
    const uint64_t load_start = plat::counter();
    const bool ok = load_library_file(file);
    log_printf("* [sound] metadata load: %f sec", seconds_since(load_start));
    return ok;
}

bool sound_manager::load_library_file(ref_ptr<memory_reader> file) {
    ref_ptr<archive_stream> ar = file ? archive_open(file) : ref_ptr<archive_stream>();
    if (!ar) return false;
    // reload_localized opens this file again on a language switch, so it is kept even if the load
    // below fails.
    library_file_ = file;
    return load_library(*ar, nullptr);
}

sound_entry* sound_manager::create_entry(uint32_t type, const str_shared& name) {
    sound_entry* e = sound_entry_create(type, *item_pool_);
    if (!e) return nullptr;
    e->set_name(name);
    if (!add_item(e)) {
        e->release();
        return nullptr;
    }
    return e;
}

// Reads the sections in an order that later steps build on: items need the language, masks need
// the load order, links and music themes need the sorted keys. Damage in the presets returns at
// once; damage in the entries or masks still sorts and links what was read before false is
// returned.
bool sound_manager::load_library(archive_stream& ar, archive_stream* second) {
    release_items();
    lock_guard<spin_lock> g(library_lock_);
    // A damaged file is told once, here, not by every value read after the damage.
    ar.mute_failures();
    // 1: the languages that have sounds.
    languages_.clear();
    for (const str_shared& l : engine_languages_)
        languages_.push_back(l);
    if (!languages_.empty()) validate_language();

    // 2: the presets, one sub-section each, by name in number order.
    archive_io_section presets = io_section(ar, 0, "sound_source_type_preset");
    for (uint32_t i = 0; i < sound_preset_count; ++i) {
        presets_[i] = sound_source_type_preset();
        archive_io_section sub = presets ? io_section(*presets, 0, sound_source_type_preset::name_of(i))
                                         : archive_io_section(nullptr);
        if (!sub || !presets_[i].io(*sub)) {
            log_printf("! [sound] sounds.bin: the source type presets are damaged at %s",
                       sound_source_type_preset::name_of(i));
            return false;
        }
    }

    // 3: the entries, in load order (the mask section indexes them so).
    u_vector<sound_entry*> order;
    uint32_t count = 0;
    bool reserved = false;
    bool ok = io_array(ar, 0, "sound_params", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (!reserved) {
            reserved = true;
            const uint32_t n = capped_count(ar, count);
            items_.reserve(n);
            order.reserve(n);
        }
        uint32_t type = 0;
        str_shared name;
        io(rec, "type", type);
        io(rec, "name", name);
        if (rec.failed()) {
            log_printf("! [sound] sounds.bin: entry %u is cut", unsigned(i));
            return false;
        }
        sound_entry* e = sound_entry_create(type, *item_pool_);
        if (!e) return false;
        e->set_name(name);
        const bool loaded = e->load(rec, language_);
        // A failed stream means the next record cannot be found, so reading stops. A false from
        // load alone means a record that was read but refused, which is handled below.
        if (rec.failed()) {
            log_printf("! [sound] sounds.bin: entry %u (%s) is damaged", unsigned(i), entry_text(name));
            e->release();
            return false;
        }
        // A refused entry keeps its place in the load order (the masks count by it) but is no
        // sound of the library.
        if (!loaded || name.empty()) {
            log_printf("! [sound] sounds.bin: entry %s is refused", entry_text(name));
            e->release();
            // With entries 0, 1 and 2 and entry 1 refused, a mask that names 2 still reaches the
            // third, as order holds a null at 1.
            return order.push_back(nullptr) != nullptr;
        }
        if (!items_.push_back(e)) {
            e->release();
            return false;
        }
        return order.push_back(e) != nullptr;
    });

    // 4: the mask groups and their members.
    if (ok) {
        archive_io_section masks = io_section(ar, 0, "sound_masks");
        uint32_t mask_count = 0;
        ok = masks && io(*masks, "mask_count", mask_count);
        mask_count = ok ? capped_count(*masks, mask_count) : 0;
        for (uint32_t m = 0; ok && m < mask_count; ++m) {
            uint32_t at = 0;
            u_vector<uint32_t> members;
            ok = io(*masks, "mask", at) && io(*masks, "items", members);
            if (!ok) break;
            sound_entry* group_entry = at < order.size() ? order[at] : nullptr;
            sound_group* group = group_entry ? group_entry->as_group() : nullptr;
            if (!group) {
                log_printf("! [sound] sounds.bin: mask %u names entry %u, which is no group", unsigned(m),
                           unsigned(at));
                // The mask's index and its members have both been read by now, so skipping leaves
                // the stream at the next mask.
                continue;
            }
            group->items.clear();
            for (uint32_t k : members) {
                sound_entry* member = k < order.size() ? order[k] : nullptr;
                if (!member) {
                    log_printf("! [sound] sounds.bin: group %s names entry %u, which is none",
                               entry_text(group->name()), unsigned(k));
                    continue;
                }
                group->items.push_back(ref_ptr<sound_entry>(member));
            }
        }
        if (!ok) log_printf("! [sound] sounds.bin: the mask groups are damaged");
    }

    log_printf("* [sound] speech language: %s (%u localized sounds)", entry_text(language_),
               localized_count());

    // 5: sorted by name address once, then every entry finds what it names.
    sound_shell_sort(items_.data(), items_.size(), [](const sound_entry* a, const sound_entry* b) {
        return a->name().sort_key() < b->name().sort_key();
    });
    // find_entry searches item_keys_ and takes items_ at the same index, so the keys must be
    // rebuilt after the sort and before the links, which look names up through it.
    rebuild_item_keys();
    for (sound_entry* e : items_)
        e->link(*this);
    if (!ok) return false;

    // 6: the dialog schemes.
    archive_stream& schemes_from = second ? *second : ar;
    ok = io_array(schemes_from, 0, "sound_schemes", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (i == 0) scheme_sets_.reserve(capped_count(schemes_from, count));
        ref_ptr<sound_scheme_set> s(new (std::nothrow) sound_scheme_set);
        if (!s) return false;
        if (!s->load(rec)) {
            log_printf("! [sound] sounds.bin: scheme %u is damaged", unsigned(i));
            return false;
        }
        return scheme_sets_.push_back(static_cast<ref_ptr<sound_scheme_set>&&>(s)) != nullptr;
    });
    // Sorted even after a failed read, since find_scheme_set needs this order and may be asked for
    // the sets that did arrive.
    sound_shell_sort(scheme_sets_.data(), scheme_sets_.size(),
                     [](const ref_ptr<sound_scheme_set>& a, const ref_ptr<sound_scheme_set>& b) {
                         return a->name.sort_key() < b->name.sort_key();
                     });
    if (!ok) return false;

    // 7 and 8: the reverb and echo presets of the environment, each section sorted by name.
    sound_environment& env = acoustics();
    env.clear_presets();
    uint32_t n = 0;
    ok = io_array(ar, 0, "sound_effects", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        ref_ptr<reverb_preset> p(new (std::nothrow) reverb_preset);
        if (!p || !p->io(rec)) {
            log_printf("! [sound] sounds.bin: reverb preset %u is damaged", unsigned(i));
            return false;
        }
        return env.add_reverb(p.get());
    });
    // Stored before the check, so the count matches what the environment holds after a damaged
    // section too.
    effect_presets_ = env.reverb_count();
    if (!ok) return false;
    ok = io_array(ar, 0, "echos", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        ref_ptr<echo_preset> p(new (std::nothrow) echo_preset);
        if (!p || !p->io(rec)) {
            log_printf("! [sound] sounds.bin: echo preset %u is damaged", unsigned(i));
            return false;
        }
        return env.add_echo(p.get());
    });
    echo_presets_ = env.echo_count();
    if (!ok) return false;
    // 9: the music schemes, in file order, their themes found in the library read above.
    music_scheme_list_.clear();
    ok = io_array(ar, 0, "music_schemes", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        if (i == 0 && !music_scheme_list_.reserve(capped_count(ar, n))) return false;
        ref_ptr<music_scheme> m(new (std::nothrow) music_scheme(str_shared()));
        if (!m) return false;
        // load looks the themes up through this manager, which is why this section is read after
        // the keys are built.
        if (!m->load(rec, *this)) {
            log_printf("! [sound] sounds.bin: music scheme %u is damaged", unsigned(i));
            return false;
        }
        return music_scheme_list_.push_back(static_cast<ref_ptr<music_scheme>&&>(m)) != nullptr;
    });
    music_schemes_ = music_scheme_list_.size();
    return ok;
}

sound_entry* sound_manager::find_entry(const str_shared& name) const {
    // The keys are the names' addresses: equal keys are the same interned name.
    const uint64_t k = name.sort_key();
    // Arrays of unequal length mean that the keys are out of step with items_; the lookup then
    // finds nothing rather than a wrong entry.
    const uint32_t n = item_keys_.size() == items_.size() ? item_keys_.size() : 0;
    if (n == 0 || name.empty()) return nullptr;
    // A lower bound without branches on the comparison: the halves are taken by a conditional
    // move, so a lookup pays no mispredicted jumps.
    const uint64_t* first = item_keys_.data();
    uint32_t len = n;
    // Take keys 10, 20, 30, 40, 50 and k = 40. First half is 2 and 30 is below k, so first moves
    // to index 2 and len becomes 3. Then half is 1 twice, 40 is not below k, first stays and len
    // falls to 1. The search ends on 30, the last key below k.
    while (len > 1) {
        const uint32_t half = len / 2;
        first = first[half] < k ? first + half : first;
        len -= half;
    }
    // Steps from the last key below k to the first that is not: in the example from 30 to 40 at
    // index 3. For k = 60 it steps to index 5, one past the end, so at < n has to be tested before
    // *first is read again.
    first += *first < k ? 1 : 0;
    const uint32_t at = uint32_t(first - item_keys_.data());
    return at < n && *first == k ? items_[at] : nullptr;
}

// ---- prefetch -----------------------------------------------------------------------------------

uint32_t sound_manager::prefetch() {
    constexpr const char* list_path = "content\\sounds\\sounds.pf";
    ref_ptr<memory_reader> file =
        vfs_exists_instance() ? vfs::instance()->read_file(list_path) : ref_ptr<memory_reader>();
    if (!file && loose_file_exists(list_path)) file = ref_ptr<memory_reader>(loose_file_read(list_path));
    if (!file || file->size <= 0) return 0;
    const uint32_t n = prefetch_list(reinterpret_cast<const char*>(file->data), uint32_t(file->size));
    log_printf("* [sound] prefetch: %u sounds cached, %u bytes", unsigned(n), unsigned(l2_.bytes_used()));
    return n;
}

uint32_t sound_manager::prefetch_list(const char* text, uint32_t size) {
    uint32_t cached = 0;
    for (uint32_t at = 0; at < size;) {
        // A line ends at any run of carriage returns and line feeds; the last may have no end.
        uint32_t end = at;
        while (end < size && text[end] != '\r' && text[end] != '\n')
            ++end;
        uint32_t n = end - at;
        // A longer line is looked up by its first 259 characters. The walk goes on from end and
        // not from at + n, so the rest is not taken for another name.
        if (n > 259) n = 259;
        if (n > 0) {
            const str_shared name(text + at, n, 0);
            sound_entry* e = find_entry(name);
            sound_entry_plain* p = e ? e->as_plain() : nullptr;
            // Localizable sounds are left out; a language switch would drop what is kept under
            // their names.
            if (p && !p->localizable() && l2_.prefetch(name, nullptr)) ++cached;
        }
        at = end;
        while (at < size && (text[at] == '\r' || text[at] == '\n'))
            ++at;
    }
    return cached;
}

// ---- schemes ------------------------------------------------------------------------------------

ref_ptr<sound_scheme_set> sound_manager::find_scheme_set(const str_shared& name) const {
    // The search counts on the order by name address that load_library and add_scheme_set keep; an
    // index at or past the size means not found.
    const uint32_t i =
        sound_sorted_find(scheme_sets_.data(), scheme_sets_.size(), name,
                          [](const ref_ptr<sound_scheme_set>& s) -> const str_shared& { return s->name; });
    return i < scheme_sets_.size() ? scheme_sets_[i] : ref_ptr<sound_scheme_set>();
}

weak_ref* sound_manager::find_scheme(weak_ref* out, const str_shared* name) const {
    if (!out) return out;
    ref_ptr<sound_scheme_set> set = name ? find_scheme_set(*name) : ref_ptr<sound_scheme_set>();
    // The caller gets a weak reference, so it does not keep the set alive after the library lets
    // go. A null or unknown name resets out, so no earlier target stays behind.
    if (set)
        out->set_object(set.get());
    else
        out->reset();
    return out;
}

bool sound_manager::add_scheme_set(sound_scheme_set* set) {
    if (!set) return false;
    const uint64_t k = set->name.sort_key();
    // With keys 10, 20, 30 and a new 20, the walk from the back passes 30 and stops at the old 20,
    // so at is 2 and the new set stands behind the old one.
    uint32_t at = scheme_sets_.size();
    // A later set of a name already there goes after it, where the lookup does not reach.
    while (at > 0 && scheme_sets_[at - 1]->name.sort_key() > k)
        --at;
    // An empty slot is added first: if that fails, nothing has moved and the list is as it was.
    // The shift then runs from the back, so no set is overwritten before it has moved on.
    if (!scheme_sets_.push_back(ref_ptr<sound_scheme_set>())) return false;
    for (uint32_t i = scheme_sets_.size() - 1; i > at; --i)
        scheme_sets_[i] = static_cast<ref_ptr<sound_scheme_set>&&>(scheme_sets_[i - 1]);
    scheme_sets_[at] = ref_ptr<sound_scheme_set>(set);
    return true;
}
