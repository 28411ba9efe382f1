// vs_ref_list: an entity's list of named script containers (name, script file reference,
// container), and the readers and writers of one script reference as configurations store it.
//
// The list keeps eight entries inline. Entries own their containers: release_all clears and
// deletes them (or queues the deletion on the game's next-update list while scripts may still be
// running). A script reference stores, under a name N: the file reference (typed string "vs_ref"),
// N + "_dyn_state_exist", then either N + "_dyn_state" (the container's graph) or nothing, and then
// the active flag of every named trigger pin of the container's blocks.
//
// Used on the thread that loads or saves the level.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/strings/str_shared.h"

class archive_stream;
class uobject;
class vs_container;

struct vs_ref_entry {
    str_shared name;
    str_shared reference;
    vs_container* container = nullptr;
};

class vs_ref_list : public u_small_vector<vs_ref_entry, 8> {
  public:
    // Appends one entry per record of the array under key; false when the archive failed.
    static bool load(archive_stream& ar, vs_ref_list& list, uobject* owner, const char* key);
    // The entries as an array at the archive's position (no key of its own).
    static void save(archive_stream& ar, const vs_ref_list& list);
    // Removes every entry, the first each time. finish: the attach delegate hears 1 and the deletion
    // waits for the next update; otherwise the container goes at once.
    static void release_all(vs_ref_list& list, bool finish);
};

// One script reference under name. A reference without state loads its script file when active; a
// file that cannot be loaded leaves no container. False when the archive failed.
bool load_vs_ref(archive_stream& ar, const char* name, vs_container*& container, str_shared& reference,
                 uobject* owner, bool active);
// A reference without a container is written empty. The caption is the editor's and not stored.
void save_vs_ref(archive_stream& ar, const char* name, const char* caption, vs_container* container,
                 str_shared& reference);

// A container owned by owner when the pointer is null; false when none could be made.
bool ensure_script_container(vs_container*& container, uobject* owner);
// Clears the container; finish queues its deletion on the next update (the pointer stays),
// otherwise it is deleted and the pointer cleared.
void release_script_container(vs_container*& container, bool finish);
