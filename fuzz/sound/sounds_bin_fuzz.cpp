// "sounds.bin" is content a modder writes: whatever its bytes, the library's load never reads
// outside the file, every entry it keeps is found by its name, every choice among them ends in a
// plain entry or none, a switch of the spoken language reads the file again, and the library is
// let go of whole.
#include <cstdint>
#include <vector>

#include "core/files/memory_reader.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFFu) return 0;
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<memory_reader> reader(memory_reader::create_view(file.data(), int32_t(file.size())));
    if (!reader) return 0;
    static const str_shared us("us"), ru("ru");
    u_vector<str_shared> spoken;
    spoken.push_back(us);
    spoken.push_back(ru);
    sound_manager sm;
    sm.set_supported_languages(spoken);
    sm.set_language("us");
    sm.load_library_file(reader);
    for (uint32_t i = 0; i < sm.item_count(); ++i) {
        sound_entry* e = sm.item_at(i);
        // Of two entries of one name the first is found.
        sound_entry* found = sm.find_entry(e->name());
        if (!found || !(found->name() == e->name())) __builtin_trap();
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            sound_entry_plain* p = e->resolve(&word, &us, us);
            if (p && p->as_plain() != p) __builtin_trap();
            if (p && p->facts.channels() != 1 && p->facts.channels() != 2) __builtin_trap();
        }
    }
    sm.set_language("ru");
    sm.apply_language();
    if (!(*sm.language() == ru)) __builtin_trap();
    return 0;
}
