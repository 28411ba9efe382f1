// The script format of the content compiler: visual-script graphs, written through the engine's own
// graph writer to "content\scripts\<name>.bin".
//
//     script "l01\intro" {
//         group "doors" position 0 0 128 64 entity_refs container 1
//         block "logic/counter" {          # by internal name (its class id is the CRC-32) ...
//             count : u32 = 3              # typed properties, after the two zero positions
//         }
//         block 0x75936886 { }             # ... or by class id
//         link 0 0 1 0                     # source block, output pin, target block, input pin
//         link 0 "out" 1 "-"               # pins by name, as the block lists them
//     }
//
// Blocks are numbered in order from 0; links name blocks by index and pins by index (signed 16-bit;
// a link the engine cannot make is written all the same and dropped when the graph is linked) or by
// name. A name is looked up in the pin list of the engine's own block of that class, read with the
// script's properties, and stored as its position there; a name the block does not list is an error
// that lists the block's pins. A group's
// position, entity_refs and container (a block index) are optional. Options choose the stored
// version (4 stores class names as text and so needs every block by name, 13 and 20 store ids) and
// the numbered "block_%d" sections in place of the block array, and the dialogs a dialog trigger's
// phrase pins are looked up in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"
#include "vs/blocks/npc_reports.h"
#include "vs/u_vs_core/block_graph.h"

namespace content {

struct script_options {
    bool keyed = false;
    uint16_t version = 20;
    bool numbered_sections = false;
    // The dialogs a dialog trigger lists its phrase pins from while its links are named; none, and
    // such a trigger lists only "End of dialog".
    vs_dialog_lookup* dialogs = nullptr;
};

// A link as the source gives it: the stored positions, and the pin names where the source named them.
struct script_link {
    vs_link link;
    std::string output_name, input_name;
    int line = 0;
};

struct script_file {
    std::string name; // as written, backslashes
    int line = 0;
    std::vector<script_link> links;
    std::vector<uint8_t> bytes; // the record: an archive holding the "script" section
};

// Compiles every script of a source text; false with the first error.
bool compile_scripts(const std::string& source, const std::string& file, const script_options& o,
                     std::vector<script_file>& out, error& err);

// "scripts/<name>.bin" with forward slashes, below the content folder.
std::string script_host_path(const script_file& f);
bool script_same_file(const script_file& a, const script_file& b);

} // namespace content
