// The entity-list format of the content compiler: a level's entities, each record the entity
// header the engine's entity manager reads and then the entity's configuration in the typed
// archive text form (text_archive.h).
//
//     entities "demo\yard" [add] {
//         entity O_INTEREST key none id 3 {
//             <key> : <tag> = <value>
//             ...
//         }
//         entity STATICPROP id 4 parent 3 at "locator_top" offset 1 0 0 0  0 1 0 0  0 0 1 2 {
//             ...
//         }
//     }
//
// The quoted text is the level's folder below content\maps\; the list lands in that folder as
// "level.bin": the section "startup" (the level's start properties, none written here), then the
// section "entities_params" with its u16 "version", then the array "entities" of records
// "rec_%04d". A list marked add becomes the folder's optional "level.add.bin", the entity section
// alone; a level has at most one list of each kind. In each record header: the class (a class-id text or a
// 0x... id), the static data key (a text, a 0x... value or none, the default), the id and the
// parent's id (0 to 65535 or none, the default), the parent's bone or locator the entity hangs on
// (none: on the parent as a whole) and the attach offset, three rows of four numbers (default the
// identity). Ids may appear once in a list.
//
// Versions below 25 store the class and the key by name, as saved and level data of that age
// holds them (a 0x... id has no name and is refused there) unless class_ids asks for the ids,
// the form the replicated tree spawn reads at any version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct entity_list_options {
    bool keyed = false;
    uint16_t version = 30;
    bool class_ids = false; // versions below 25: class and key as u32 all the same
};

struct entity_list_source {
    std::string name; // the level folder, backslashes
    bool add = false; // "level.add.bin" rather than "level.bin"
    int line = 0;
    uint32_t records = 0;
    std::vector<uint8_t> bytes; // the archive, its flags byte first
};

bool compile_entity_lists(const std::string& source, const std::string& file, const entity_list_options& o,
                          std::vector<entity_list_source>& out, error& err);
// An entity list as the value of a u8_array of another file: the word entities and a braced
// list of entity records, as in a list's body (no templates, no start properties), written as an
// added list of version 30, keyed when keyed is set; the stream is left after its closing '}'.
bool compile_embedded_entity_list(token_stream& ts, bool keyed, std::vector<uint8_t>& bytes, error& err);
// maps/<folder>/level.bin, or maps/<folder>/level.add.bin for an added list
std::string entity_list_host_path(const entity_list_source& l);

} // namespace content
