// The animation graph text source of the content compiler: a skeleton's graph becomes
// "scripts/<skeleton>.bin" (section "skeleton"), written through each node class's own saver.
//
//     graph "demo_npc" {
//         on_start : stringz = ""            # the root state's own fields, in the text form
//         node stand "state/state" {         # <name> "<class key name>" { <the class's fields> }
//             skip_start_stop : bool = true  # a state's body is a state body again
//         }
//         node again "state/redir" { }
//         node dead "state/detached state" { }
//         entry stand                        # the state's entry node
//         link again "process" stand         # <consumer> "<its input pin>" <producer>
//     }
//
// A state's own fields are "on_start", "on_stop" (stringz) and "skip_start_stop" (bool); any other
// class's body is its record in the text form after the common part, read by the class's loader
// (so a field it does not know, or in the wrong order, is an error). Pins are named as the class
// enumerates them and stored as their index. Version 2 (the default) stores class keys as CRC-32s,
// version 1 as their texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentc/text_archive.h"

namespace content {

struct graph_options {
    bool keyed = false;
    uint16_t version = 2;
};

struct compiled_graph {
    std::string skeleton;
    int line = 0;
    std::vector<uint8_t> bytes;
};

bool compile_graphs(const std::string& source, const std::string& file, const graph_options& o,
                    std::vector<compiled_graph>& out, error& err);

// Where the file lands below the content root: scripts/<skeleton>.bin.
std::string graph_host_path(const compiled_graph& g);

} // namespace content
