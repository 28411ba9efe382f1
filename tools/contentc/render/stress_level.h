// The stress level: a level generated from a seed, so that every build measures the same frame. It
// is written as sources in the content compiler's own syntaxes (a geometry form, an entity list, a
// camera track and a level record), which the ordinary commands then compile like any hand-written
// level.
//
// Layout: 16 sectors of 24 x 24 m in a 4 x 4 grid, walled, each joined to its neighbours by a 2 m
// doorway with a portal; static props spread over the sectors in turn; dynamic bodies in columns
// that fall onto the floor and onto one another; characters (unarmed humans with their brains),
// each with a patrol loop of four points in its sector and the AI map they walk on;
// a camera track "levels_tracks\<leaf>_benchmark" that walks the sectors in a serpentine through the
// doorways.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct stress_options {
    uint64_t seed = 1;
    uint32_t props = 2000, bodies = 200, characters = 32;
};

// The most the generator writes: every entity takes a level-list id (1 up), and the level lists'
// ids end below the range the entity registry keeps for itself.
constexpr uint32_t stress_max_entities = 65279;
constexpr uint32_t stress_sectors = 16;

// Empty when the options fit the engine; else what is wrong, for the user.
std::string check_stress_options(const stress_options& o);

// The command's words after "stress": "--seed <n>", "--props <n>", "--bodies <n>",
// "--characters <n>" (each at most once, all four given) and "--out <folder>". Empty when they are
// good (then checked as above); else what is wrong.
std::string parse_stress_arguments(const std::vector<std::string>& words, stress_options& o,
                                   std::string& out);

struct stress_sources {
    std::string geometry, entities, track, level, navmesh;
};

// The sources of level "demo/stress" (id 5); the same options give the same text.
stress_sources generate_stress_level(const stress_options& o);

} // namespace content
