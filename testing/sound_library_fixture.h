// Library sounds for the manager tests: handles are bound to plain items of the manager's own
// library, as the game's are once "sounds.bin" is read.
#pragma once

#include "core/strings/str_shared.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"

namespace sound_test {

// The manager's plain item of that name, made the first time with `frames` mono frames at 44100 Hz.
inline sound_entry_plain* library_sound(sound_manager& sm, const char* name, uint32_t frames = 0) {
    const str_shared n(name);
    if (sound_entry* found = sm.find_entry(n)) return found->as_plain();
    sound_entry_plain* p = sm.item_pool().create();
    if (!p) return nullptr;
    p->set_name(n);
    p->facts.bits = (1u << 29) | (frames & 0x1FFFFFFF);
    sm.add_item(p);
    p->release();
    return p;
}

// find_sound over a library sound made for the test.
inline void bind_sound(sound_manager& sm, const char* name, sound_ref& ref, uint32_t frames = 0) {
    library_sound(sm, name, frames);
    const str_shared n(name);
    sm.find_sound(&ref, &n);
}

} // namespace sound_test

namespace sound_test {

// A manager whose library holds every sound a test names: find_sound makes a plain item of no
// frames for a name the library lacks, then binds it as the game's handles are bound.
class open_library_sounds : public sound_manager {
  public:
    using sound_manager::sound_manager;
    void find_sound(sound_ref* out, const str_shared* name) override {
        if (name && !name->empty() && name->c_str()) library_sound(*this, name->c_str());
        sound_manager::find_sound(out, name);
    }
};

} // namespace sound_test
