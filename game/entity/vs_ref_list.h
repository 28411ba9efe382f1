// Named script containers of an entity: the entries of its script list, the attached and detached
// lists of effect entities, and the readers and writers of script references in configurations.
//
// An entry names the script on the entity ("vs_name"), the script file it came from ("vs_ref") and
// the container, null for a reference that was not loaded. A list keeps eight entries inline and
// holds at most 65535. A script list (list_script_refs) borrows its containers; a list read by
// vs_ref_list::load owns them until release_all.
//
// A script reference stores, under a name N: the file reference (typed string "vs_ref"),
// N + "_dyn_state_exist", then, when set, the container's graph as the section N + "_dyn_state"
// (writers write unsized sections: its start, then the graph in place), and last the active flag of
// every named trigger pin of the container's blocks. Used on the thread that loads or saves the
// level.
#pragma once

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

struct vs_ref_list : u_small_vector<vs_ref_entry, 8> {
    // Appends one entry per record of the array under key; false when the archive failed.
    static bool load(archive_stream& ar, vs_ref_list& list, uobject* owner, const char* key);
    // The entries as an array under key (null: at the archive's position, no key of its own).
    static void save(archive_stream& ar, const vs_ref_list& list, const char* key = nullptr);
    // Removes every entry, the first each time. finish: the attach delegate hears 1 and the deletion
    // waits for the next update; otherwise the container goes at once.
    static void release_all(vs_ref_list& list, bool finish);
};

// The attached ("commons") and detached ("removed") containers of an effect entity: one heap block,
// made by the first attach and freed as soon as both lists are empty. The entity owns the
// containers.
struct vs_attachment_lists {
    vs_ref_list attached;
    vs_ref_list detached;
    bool empty() const { return attached.empty() && detached.empty(); }
    // Both lists empty in their inline room; null when the heap has none.
    static vs_attachment_lists* create();
};

// One script reference under name, written (owner unused, active true) or read by the archive's
// direction. A reference without state loads its script file when active; a
// file that cannot be loaded leaves no container. False when the archive failed.
bool io_vs_ref(archive_stream& ar, const char* name, vs_container*& container, str_shared& reference,
               uobject* owner, bool active);
// The two directions of io_vs_ref. A reference without a container is written empty. The caption
// is the editor's and not stored.
bool load_vs_ref(archive_stream& ar, const char* name, vs_container*& container, str_shared& reference,
                 uobject* owner, bool active);
void save_vs_ref(archive_stream& ar, const char* name, const char* caption, vs_container* container,
                 str_shared& reference);

// A container owned by owner when the pointer is null; false when none could be made.
bool ensure_script_container(vs_container*& container, uobject* owner);
// Clears the container; finish queues its deletion on the next update (the pointer stays),
// otherwise it is deleted and the pointer cleared.
void release_script_container(vs_container*& container, bool finish);
