// Writes the seed inputs of the animation-graph fuzz target with the content compiler: a graph of
// nested states, redirects, motion sources and a detached state in both stored versions, plain and
// keyed, and each cut short.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/graph_source.h"

namespace {

const char source[] = R"(graph "seed" {
    on_start : stringz = "root_on"
    node stand "state/state" {
        on_stop : stringz = "stand_off"
        node inner "state/state" {
            node idle "source/motion" {
                animation : animation_str = "idle"
                force_looped : u8 = 0
                force_speed : fp32 = -1
                force_first_frame : u8 = 0
                force_last_frame : u8 = 0
                cached_speed : fp32 = -1
                flags : bool8 = 4
            }
            entry idle
        }
        node back "state/redir" { }
        node turn "source/physics" {
            animation : animation_str = "walk"
            force_looped : u8 = 1
            force_speed : fp32 = 1.5
            force_first_frame : u8 = 3
            force_last_frame : u8 = 20
            cached_speed : fp32 = 0.5
            flags : bool8 = 87
        }
        entry inner
        link back "process" inner
    }
    node again "state/redir" { }
    node dead "state/detached state" {
        skip_start_stop : bool = true
    }
    entry stand
    link again "process" stand
}
)";

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
        for (bool keyed : {false, true}) {
            content::graph_options o;
            o.keyed = keyed;
            o.version = version;
            std::vector<content::compiled_graph> out;
            content::error err;
            if (!content::compile_graphs(source, "seed.txt", o, out, err) || out.size() != 1) return false;
            const std::string name = "graph_v" + std::to_string(version) + (keyed ? "_keyed" : "_plain");
            const std::vector<uint8_t>& b = out[0].bytes;
            ok = seed_file::write(dir, name, b) && ok;
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"anim_graph", {"corpus folder"}, &write_seeds});
