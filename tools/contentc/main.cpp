// contentc: the content compiler. One readable text form for the typed archives the engine reads
// (key, type tag, value; sections and arrays), one sub-command per format.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/contentc/animation/camera_tracks.h"
#include "core/log/log.h"
#include "tools/contentc/class_params.h"
#include "tools/contentc/animation/graph_source.h"
#include "tools/contentc/entity_list.h"
#include "tools/contentc/render/font_sheet.h"
#include "tools/contentc/render/level_file.h"
#include "tools/contentc/animation/motion_source.h"
#include "tools/contentc/script_graph.h"
#include "tools/contentc/animation/cloth_source.h"
#include "tools/contentc/covers_source.h"
#include "tools/contentc/nav_mesh_source.h"
#include "tools/contentc/animation/facefx_source.h"
#include "tools/contentc/render/model_source.h"
#include "tools/contentc/render/particle_source.h"
#include "tools/contentc/collision_form.h"
#include "tools/contentc/physics_model.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/contentc/string_table.h"
#include "tools/contentc/render/stress_level.h"
#include "tools/contentc/render/triangle_mesh.h"
#include "tools/contentc/render/texture_source.h"
#include "tools/contentc/typed_data.h"
#include "tools/contentc/sound_library.h"
#include "tools/contentc/speech_source.h"
#include "tools/contentc/render/video_source.h"
#include "tools/vfxpack/vfx_writer.h"

namespace {

// One string, joined from adjacent literals, serves both the help and the usage errors. Both
// places print it as data, through "%s" or fputs, so the percent signs in it, as in "rec_%04d",
// come out as they stand. A new command or option needs its lines here besides its branch in main
// or parse_options.
const char usage[] =
    "usage: contentc class_params [--keyed] [--out <content folder>] [--list] <source>...\n"
    "       contentc graph [--keyed] [--version 1|2] [--out <content folder>] [--list] <source>...\n"
    "       contentc typed_data [--keyed] [--out <content folder>] [--list] <source>...\n"
    "       contentc strings [--out <content folder>] [--list] <source>...\n"
    "       contentc script [--keyed] [--version 0-20] [--sections] [--speech <source>]...\n"
    "                       [--out <content folder>] [--list] <source>...\n"
    "       contentc tracks [--keyed] [--out <content folder>] [--list] <source>...\n"
    "       contentc level [--out <content folder>] [--list] [--geometry <source>]... <source>...\n"
    "       contentc entities [--keyed] [--version <n>] [--class-ids] [--out <content folder>] [--list]\n"
    "                         <source>...\n"
    "       contentc shaders [--out <content folder>] [--list] <shaders folder>\n"
    "       contentc motion --skeleton <skeleton source>... [--version <n>] [--out <content folder>]\n"
    "                       [--list] <source>...\n"
    "       contentc skeleton [--keyed] [--version 5-8] [--out <content folder>] [--list] <source>...\n"
    "       contentc mesh [--out <content folder>] [--list] <source>...\n"
    "       contentc font [--out <content folder>] [--strings <.lng>] <font list>...\n"
    "       contentc physics_model [--swapped] [--out <content folder>] [--list] <source>...\n"
    "       contentc physics_dump <description file> <out.txt>\n"
    "       contentc cloth [--out <content folder>] [--list] <source>...\n"
    "       contentc facefx [--out <content folder>] [--list] <source>...\n"
    "       contentc model [--out <content folder>] [--list] <source>...\n"
    "       contentc texture [--out <content folder>] [--list] <source>...\n"
    "       contentc cform [--out <content folder>] [--list] <source>...\n"
    "       contentc navmesh [--out <content folder>] [--list] <source>...\n"
    "       contentc covers [--keyed] [--navmesh <nav_map.bin>]... [--navmesh-shape <n>]\n"
    "                       [--out <content folder>] [--list] <source>...\n"
    "       contentc video [--out <content folder>] [--list] <source>...\n"
    "       contentc sound [--keyed] [--out <content folder>] [--list] <source>...\n"
    "       contentc speech [--keyed] [--out <content folder>] [--list] <source>...\n"
    "       contentc particles [--keyed] [--version 1-5] [--out <content folder>] [--list] <source>...\n"
    "       contentc stress --seed <n> --props <n> --bodies <n> --characters <n> --out <folder>\n"
    "       contentc tags\n"
    "\n"
    "mesh          cooks text triangle lists ('vertices <n>', n lines of x y z, 'triangles <m>', m\n"
    "              lines of three vertex indices) into the physics layer's triangle-mesh bytes:\n"
    "              <source>.txt becomes <content folder>/<source>.cmesh\n"
    "physics_model compiles physics models: every 'physics_model \"<name>\" { ... }' of the sources\n"
    "              (materials, meshes, actors with their shapes, D6 joints) becomes\n"
    "              <content folder>/meshes/<name>.pbi33x, the description the engine loads as\n"
    "              content\\meshes\\<name>.pbi33x; --swapped writes the other byte order\n"
    "cloth         compiles cloth models: every 'cloth \"<name>\" { ... }' of the sources (particles\n"
    "              'p x y z w', triangles 't a b c', creation values, options) becomes\n"
    "              <content folder>/meshes/<name>.sftmdl331 with its constraints cooked\n"
    "facefx        compiles facial-animation actors: every 'facefx \"<name>\" { ... }' of the sources\n"
    "              (bones with their reference pose, groups of animations of keyed bone tracks)\n"
    "              becomes <content folder>/facefx.<language>/<name>.facefx_ingame\n"
    "model         compiles the animation side of models: every 'model \"<name>\" { ... }' of the\n"
    "              sources (version, type, skeleton name, mesh and collision-form names, hit preset,\n"
    "              material, melee and step tables with their variants, extra name, motion aliases)\n"
    "              becomes <content folder>/meshes/<name>.model, and each 'mesh \"<name>\" { ... }'\n"
    "              of a skinned model (parts following their bones) <content folder>/meshes/<name>.mesh\n"
    "texture       compiles textures: every 'texture \"<name>\" { ... }' of the sources (an image from\n"
    "              a PNG beside the source or made by fill, checker or noise; format, mips, cube,\n"
    "              streaming and metadata) becomes <content folder>/textures/<name>.dds (or its\n"
    "              streamed level files .512/.1024/.2048, crunched where the engine reads that) and\n"
    "              its metadata <name>.bin; 'animation', 'grade' (content\\cc\\<name>.cc) and\n"
    "              'level_textures' (a level's prefetch list) blocks: see\n"
    "              tools/contentc/texture_source.h\n"
    "cform         compiles static collision geometry: every 'form level|model \"<name>\" version <n>\n"
    "              { ... }' of the sources (parts of boxes, ramps, quads and triangles with their\n"
    "              material, sector and group) becomes <content folder>/maps/<name>/level.nxcform33x\n"
    "              or <content folder>/meshes/<name>.nxcform33x\n"
    "covers        compiles a level's AI covers: every 'covers \"<level folder>\" { ... }' of the\n"
    "              sources (groups, covers with their facing, radius and groups, moves and region\n"
    "              links between named covers, path-distance tables, combat covers) becomes\n"
    "              <content folder>/maps/<folder>/nav_map.covers (and, with combat covers,\n"
    "              nav_map.human_combat_covers.pc beside it), written by the engine's own\n"
    "              cover manager; see tools/contentc/covers_source.h. --navmesh gives a level's\n"
    "              built <content folder>/maps/<folder>/nav_map.bin: its covers and firing positions\n"
    "              without a cell stand on the cell under them, covers without a region take the\n"
    "              region of inner shape type --navmesh-shape (0 unless given)\n"
    "navmesh       builds a level's AI map: every 'navmesh \"<level folder>\" { geometry ...  shapes\n"
    "              ... }' of the sources (its collision-form geometry, the inner shape types' radii,\n"
    "              voxel and agent values, obstacle items and polygons) becomes <content folder>/\n"
    "              maps/<folder>/nav_map.bin, nav_map.obstacles.pc and nav_map.connections.pc, written\n"
    "              by the engine's own writers; see tools/contentc/nav_mesh_source.h\n"
    "sound         compiles the sound library: the sources together (languages, presets, sounds with\n"
    "              their tone lines, sets, groups, voice lists and lines, masters, dialog schemes)\n"
    "              become <content folder>/sounds/sounds.bin, sounds/sounds.pf and one Ogg Vorbis\n"
    "              <content folder>/sounds/<name>.vba per sound (sounds.<language>/ for spoken\n"
    "              lines), written by the engine's own writers; see tools/contentc/sound_library.h\n"
    "particles     compiles the particle library: the sources together (physics presets, effects\n"
    "              with their actions, modifiers, systems with their items) become <content\n"
    "              folder>/particles/particles.bin, written by the renderer's own library writer;\n"
    "              --version below 5 writes the effects' older keys; see\n"
    "              tools/contentc/render/particle_source.h\n"
    "physics_dump  prints a physics description file (either byte order) as readable text, one\n"
    "              line per field\n"
    "class_params  compiles class-parameter records: every 'record' of the sources becomes\n"
    "              <content folder>/scripts/static_data/<creator>_<class>_<key>.bin (the ids as\n"
    "              eight lower-case hexadecimal digits), which vfxpack gathers into config.bin\n"
    "typed_data    compiles plain typed-data files: every 'data \"<path>\" { ... }' of the sources\n"
    "              becomes <content folder>/<path> (the path below content\\, such as\n"
    "              scripts\\gamedata.bin), which vfxpack gathers into config.bin; 'data \"<path>\"\n"
    "              sized { ... }' makes each section of the root a sized archive of its own\n"
    "strings       compiles string tables: every 'strings \"<language>\" { <key> : stringz = \"<text>\" }'\n"
    "              of the sources becomes <content folder>/localization/stable_<language>.lng, the\n"
    "              table the interface loads for that language (ASCII texts)\n"
    "script        compiles visual scripts: every 'script \"<name>\" { ... }' of the sources becomes\n"
    "              <content folder>/scripts/<name>.bin, the record the engine loads as\n"
    "              content\\scripts\\<name>.bin, which vfxpack gathers into config.bin\n"
    "tracks        compiles camera tracks: every 'track \"<name>\" { ... }' of the sources goes\n"
    "              into <content folder>/anims/anims.bin, sorted by the CRC-32 of the names (a\n"
    "              name may appear once); the body is the track's archive\n"
    "level         compiles level descriptions: every 'level \"<folder>\" { id : s32 = <n> }' of\n"
    "              the sources becomes <content folder>/maps/<folder>/level, the chunk file whose\n"
    "              chunk 11 holds the level's id; with '--geometry <source>' a level whose 'form\n"
    "              level' is among those sources also gets its surfaces (chunk 2), static models\n"
    "              (chunk 3), sectors (chunk 8), level.geom_pc, level.pf, level.portals and\n"
    "              level.decals\n"
    "entities      compiles level entity lists: every 'entities \"<folder>\" { entity ... }' of the\n"
    "              sources becomes <content folder>/maps/<folder>/level.bin (a \"startup\"\n"
    "              section, then the \"entities_params\" section that a level spawns when it\n"
    "              loads); 'entities \"<folder>\" add { ... }' becomes its level.add.bin\n"
    "shaders       compiles the shader packages: each line of <shaders folder>/shaders.pf is a shader\n"
    "              text whose key the engine's material rules give; every key's effect, compiled\n"
    "              from <base name>.fx, goes into <content folder>/shaders/shaders.dx11_<low|nrm|\n"
    "              high|vhigh>_<tess|notess> (one package per quality and tessellation), and the\n"
    "              .fx and .h sources beside them\n"
    "motion        compiles motions: every 'motion \"<folder>\\<name>\" { ... }' of the sources becomes\n"
    "              <content folder>/motions/<folder>/<name>.m2 for the skeleton it names, which one\n"
    "              of the skeleton sources given with --skeleton defines\n"
    "skeleton      compiles skeletons: every 'skeleton \"<name>\" { ... }' of the sources becomes\n"
    "              <content folder>/meshes/<name>.skeleton.bin (version 8 unless --version says)\n"
    "tags          prints every type tag the text form knows\n"
    "\n"
    "options:\n"
    "  --keyed        write keyed archives (the key name and the type tag before each value), so\n"
    "                 the engine checks every value it reads against its key and tag\n"
    "  --out <path>   the folder that stands for content\\ (default: the current folder)\n"
    "  --list         print the path of every record written\n"
    "  --version <n>  script: the stored version, 0 to 20 (the default); below 5 class names as\n"
    "                 text, from 5 class ids\n"
    "  --sections     script: numbered \"block_%d\" sections in place of the block array\n"
    "  --speech <source>  script: a talk source (as often as needed) whose dialogs name the\n"
    "                 phrase pins (\"Phrase %d role %d\") of the scripts' dialog triggers\n"
    "  --version <n>  entities: the list's version, 1 to 30 (the default); below 25 the classes\n"
    "                 and keys are stored by name\n"
    "  --class-ids    entities: below version 25 too, classes and keys as ids\n"
    "  --skeleton <source>  motion: a skeleton source (as often as needed)\n"
    "  --version <n>  motion: the stored version of every motion, 1 to 255 (default: the source's,\n"
    "                 else 15); skeleton: the file version, 5 to 8 (default 8)\n"
    "\n"
    "record syntax:\n"
    "  record <creator> [class <class id>] [key <key> | key none] {\n"
    "      version : u16 = 1\n"
    "      __edit : section {\n"
    "          caption : stringz = \"a caption\"\n"
    "      }\n"
    "      collideable : bool = true\n"
    "      usage_distance : fp32 = 2.5\n"
    "      immunities : array \"rec_%04d\" {\n"
    "          { id : u8 = 3\n"
    "            value : fp32 = 0.5 }\n"
    "      }\n"
    "  }\n"
    "  data \"scripts\\gamedata.bin\" {\n"
    "      ui.ui_disk_writing : section { ... }\n"
    "  }\n"
    "  Ids are class-id texts (quoted when they hold blanks) or 0x... values; the key is the\n"
    "  static data key text; the class defaults to the creator, the key to none.\n"
    "\n"
    "values, one a line: <key> : <tag> = <value>; '#' starts a comment\n"
    "  bool                 true false 1 0\n"
    "  u8 u16 u32 s32 flags8 flags16 flags32 bool8 \"color, u32\"   integers (decimal or 0x...)\n"
    "  fp32 \"angle, fp32\"   a number;  fp32_q8 fp32_q16   <number> in <min> <max>\n"
    "  vec2f vec3f vec4f \"color, vec4f\" ang2f ang3f vec3i vec4i vec4s16   2 to 4 numbers\n"
    "  \"pose, matrix\" \"pose, matrix_43T\"   12 numbers\n"
    "  stringz stringcrc and the typed strings (name, ref_model, sound, \"texture, str_shared\", ...)\n"
    "                       a quoted text (escapes \\\\ \\\" \\n \\t \\xHH)\n"
    "  \"entity_link, uobject_link\" \"cover_link, ucover_link\"   an id or none\n"
    "  u8_array u16_array u32_array fp32_array sdata_key_array str_array16 ...   [ items ]\n"
    "  <key> : section { ... }   <key> : array [\"<element format>\"] { { ... } ... }\n"
    "\n"
    "script syntax (blocks numbered from 0, links as four indices):\n"
    "  script \"l01\\intro\" {\n"
    "      group \"doors\" position 0 0 128 64 entity_refs container 1\n"
    "      block \"logic/counter\" {\n"
    "          count : u32 = 3\n"
    "      }\n"
    "      block 0x75936886 { }\n"
    "      link <source block> <output pin> <target block> <input pin>\n"
    "  }\n"
    "  A block is named by its internal class name (quoted) or its class id; its body holds the\n"
    "  properties after the two zero positions every block record begins with.\n"
    "\n"
    "entity list syntax (the header, then the entity's configuration):\n"
    "  entities \"demo\\yard\" {\n"
    "      entity O_INTEREST [key <key> | key none] [id <n> | id none] [parent <n> | parent none]\n"
    "             [at \"<bone or locator>\"] [offset <three rows of four numbers>] {\n"
    "          name : stringz = \"gate_lamp\"\n"
    "      }\n"
    "  }\n"
    "  Classes and keys as in records; an id may appear once in a list.\n"
    "\n"
    "skeleton and motion syntax: see tools/contentc/skeleton_source.h and motion_source.h\n"
    "graph syntax: see tools/contentc/graph_source.h\n";

// Prints the reason first and then the whole usage, both to stderr, so stdout holds no part of an
// error. The result 2 marks a wrong command line; the commands return 1 when reading, compiling or
// writing fails, so a build script can tell the two apart.
int bad_usage(const char* why) {
    std::fprintf(stderr, "contentc: %s\n\n%s", why, usage);
    return 2;
}

// The options every compiling command takes.
struct compile_options {
    // A command sets its "accepted" flag, and its own default version where it has one, before it
    // calls parse_options; the call then fills in the rest from the command line. Setting a flag
    // after the call would have no effect on what is accepted.
    bool keyed = false, list = false;
    bool script = false;   // the script options are accepted
    bool entities = false; // the entity-list options are accepted
    bool motion = false;   // the motion options are accepted
    bool physics = false;  // the physics model options are accepted
    bool swapped = false;
    bool skeleton = false; // the skeleton options are accepted
    bool graph = false;    // the graph options are accepted
    std::vector<std::string> skeletons;
    std::vector<std::string> speech; // script: talk sources for the dialog triggers' pins
    bool class_ids = false;
    // 20 suits the script command, which leaves it alone. The other commands that accept --version
    // replace it before parsing: graph with 2, entities with the default of entity_list_options
    // (30), motion with 0, skeleton with 8 and particles with 5.
    uint16_t version = 20;
    bool sections = false;
    bool font = false;      // the font options are accepted
    bool particles = false; // the particle library's options are accepted
    bool covers = false;    // the covers' options are accepted
    std::vector<std::string> navmeshes;
    // 64 bits wide because parse_integer writes an int64_t. The range check in parse_options holds
    // it to 0 to 63, so the later cast to int32_t in covers loses nothing.
    int64_t navmesh_shape = 0;
    std::string strings;
    // The default "." gives paths such as "./maps/demo/level", that is, below the current folder.
    std::string out = ".";
    std::vector<std::string> sources;
};

// 0 when the command line holds good options and at least one source; else the usage error's exit
// code.
int parse_options(int argc, char** argv, const char* command, compile_options& o) {
    // Begins at 2, past the program's name and the command. The branches that test a flag such as
    // o.script first let one spelling mean different things: "--version 25" is good for entities,
    // out of range for script, and for tracks, which sets no such flag, falls through to the
    // unknown-option error.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keyed") {
            o.keyed = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (o.script && a == "--version") {
            int64_t v = 0;
            // The order of the tests matters: the check against argc comes first, so argv[i + 1]
            // is read only when there is such an argument. The range is tested on the 64-bit
            // value, before the cast to uint16_t could wrap a large number into a small one.
            if (i + 1 >= argc || !content::parse_integer(argv[i + 1], v) || v < 0 || v > 20)
                return bad_usage("--version takes 0 to 20");
            o.version = uint16_t(v);
            // Steps over the number as well; otherwise the next turn would take it for a source
            // file.
            ++i;
        } else if (o.entities && a == "--version") {
            int64_t v = 0;
            if (i + 1 >= argc || !content::parse_integer(argv[i + 1], v) || v < 1 || v > 30)
                return bad_usage("--version takes 1 to 30");
            o.version = uint16_t(v);
            ++i;
        } else if (o.motion && a == "--skeleton") {
            // An empty argument is refused here, as a shell passes it when a quoted variable is
            // unset. Other text is taken as the path even when it begins with a dash, because the
            // value is consumed without being looked at as an option.
            if (i + 1 >= argc || !*argv[i + 1]) return bad_usage("--skeleton needs a skeleton source");
            o.skeletons.push_back(argv[++i]);
        } else if (o.motion && a == "--version") {
            int64_t v = 0;
            if (i + 1 >= argc || !content::parse_integer(argv[i + 1], v) || v < 1 || v > 255)
                return bad_usage("--version takes 1 to 255");
            o.version = uint16_t(v);
            ++i;
        } else if (o.physics && a == "--swapped") {
            o.swapped = true;
        } else if (o.skeleton && a == "--version") {
            int64_t v = 0;
            if (i + 1 >= argc || !content::parse_integer(argv[i + 1], v) || v < 5 || v > 8)
                return bad_usage("--version takes 5 to 8");
            o.version = uint16_t(v);
            ++i;
        } else if (o.graph && a == "--version") {
            // Compared as text, so of all spellings just "1" and "2" pass and "01" is refused.
            // That also means std::stoi below gets a valid digit and cannot throw. A missing value
            // becomes the empty string and fails the same test.
            const std::string v = i + 1 < argc ? argv[i + 1] : "";
            if (v != "1" && v != "2") return bad_usage("--version takes 1 or 2");
            o.version = uint16_t(std::stoi(v));
            ++i;
        } else if (o.particles && a == "--version") {
            int64_t v = 0;
            if (i + 1 >= argc || !content::parse_integer(argv[i + 1], v) || v < 1 || v > 5)
                return bad_usage("--version takes 1 to 5");
            o.version = uint16_t(v);
            ++i;
        } else if (o.covers && a == "--navmesh") {
            if (i + 1 >= argc || !*argv[i + 1]) return bad_usage("--navmesh needs a level's nav_map.bin");
            o.navmeshes.push_back(argv[++i]);
        } else if (o.covers && a == "--navmesh-shape") {
            // Parses straight into the option, so the field may hold a refused number when the
            // check fails; the command ends in that case and does not use it.
            if (i + 1 >= argc || !content::parse_integer(argv[i + 1], o.navmesh_shape) ||
                o.navmesh_shape < 0 || o.navmesh_shape > 63)
                return bad_usage("--navmesh-shape takes an inner shape type 0 to 63");
            ++i;
        } else if (o.entities && a == "--class-ids") {
            o.class_ids = true;
        } else if (o.font && a == "--strings") {
            if (i + 1 >= argc || !*argv[i + 1]) return bad_usage("--strings needs a string table (.lng)");
            o.strings = argv[++i];
        } else if (o.script && a == "--speech") {
            if (i + 1 >= argc || !*argv[i + 1]) return bad_usage("--speech needs a talk source");
            o.speech.push_back(argv[++i]);
        } else if (o.script && a == "--sections") {
            o.sections = true;
        } else if (a == "--out") {
            if (i + 1 >= argc || !*argv[i + 1]) return bad_usage("--out needs a folder");
            o.out = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            // Reached by a misspelt option and by one that belongs to another command. A lone "-"
            // is too short for this branch and becomes a source name. The temporary string lives
            // until bad_usage returns, so passing its c_str() is good.
            return bad_usage(("unknown option '" + a + "'").c_str());
        } else {
            o.sources.push_back(a);
        }
    }
    // Checked after the loop, since options and sources may stand in any order. The commands test
    // the result with "if (const int bad = ...) return bad", so 0 means go on and any other value
    // becomes the exit code of the program.
    if (o.sources.empty()) return bad_usage((std::string(command) + " needs at least one source").c_str());
    return 0;
}

// Prints its own message on failure, so callers just return 1. The bytes are copied into the text
// one for one, with no change of encoding or line ends, and text is left as it was when the read
// fails.
bool read_source(const std::string& src, std::string& text) {
    vfx::bytes b;
    std::string why;
    if (!vfx::read_host_file(src, &b, &why)) {
        std::fprintf(stderr, "contentc: %s\n", why.c_str());
        return false;
    }
    text.assign(b.begin(), b.end());
    return true;
}

// Writes one compiled file below the output folder, making its folders.
bool write_output(const compile_options& o, const std::string& relative, const vfx::bytes& bytes) {
    // The relative path comes from a format's host-path function or is a fixed name, with o.out in
    // front: "out" and "maps/demo/level" give "out/maps/demo/level".
    const std::string path = o.out + "/" + relative;
    std::error_code ec;
    // The error code keeps a file system error from being thrown, and it is not looked at: if the
    // folder could not be made, the write below fails and reports the reason. A folder that exists
    // already is no error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string why;
    if (!vfx::write_host_file(path, bytes, &why)) {
        std::fprintf(stderr, "contentc: %s\n", why.c_str());
        return false;
    }
    // Printed after the write, so a path in the list stands for a file that was written. The path
    // includes the output folder.
    if (o.list) std::printf("%s\n", path.c_str());
    return true;
}

// Reads and compiles every source into `all`; a result that `same` finds among the earlier ones is
// an error that names both places.
template <class T, class Compile, class Same>
bool gather(const std::vector<std::string>& sources, const char* noun, Compile compile, Same same,
            std::vector<T>& all) {
    // Runs parallel to all: origin[j] is the source that all[j] came from. T itself holds just its
    // line, so the message about a repeat needs this second list, and the two must grow together.
    std::vector<std::string> origin;
    for (const std::string& src : sources) {
        std::string text;
        if (!read_source(src, text)) return false;
        // Fresh for each source, so compile fills an empty list and the loop below sees nothing
        // but this source's results. The first source that fails ends the whole run.
        std::vector<T> got;
        content::error err;
        if (!compile(text, src, got, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return false;
        }
        for (T& r : got) {
            // Compares the new result with everything accepted so far. Because all grows one
            // result at a time, this also finds a repeat inside a single source. The cost grows
            // with the square of the count: 100 results take 4950 comparisons.
            for (size_t j = 0; j < all.size(); ++j)
                if (same(all[j], r)) {
                    std::fprintf(stderr, "contentc: %s:%d: this %s repeats the one of %s:%d\n", src.c_str(),
                                 r.line, noun, origin[j].c_str(), all[j].line);
                    return false;
                }
            // Both lists are extended in the same step to keep their indexes equal. The move comes
            // last because same and the message above still read r.
            origin.push_back(src);
            all.push_back(std::move(r));
        }
    }
    return true;
}

// Shows the shape most commands follow: parse the options, gather all results, then write them.
// Since nothing is written before gather has finished, a bad or repeated record in the last source
// leaves the output folder untouched. A write that fails later does leave the files written before
// it.
int class_params(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "class_params", o)) return bad;
    std::vector<content::class_record> records;
    // A record is identified by creator, class and key together, the same three ids that make up
    // its file name. Two records with one creator but different keys are therefore both kept.
    if (!gather(
            o.sources, "record",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_class_params(text, src, o.keyed, got, err);
            },
            [](const auto& a, const auto& b) {
                return a.creator == b.creator && a.class_id == b.class_id && a.key == b.key;
            },
            records))
        return 1;
    for (const content::class_record& r : records)
        if (!write_output(o, content::class_record_file(r), r.bytes)) return 1;
    std::printf("contentc: %zu class-parameter records written into %s\n", records.size(), o.out.c_str());
    return 0;
}

// Follows the same gather-then-write order as class_params. What counts as a repeat is left to
// typed_data_same_file, so that the rule for comparing paths stays with the format.
int typed_data(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "typed_data", o)) return bad;
    std::vector<content::typed_data_file> files;
    if (!gather(
            o.sources, "file",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_typed_data(text, src, o.keyed, got, err);
            },
            [](const auto& a, const auto& b) { return content::typed_data_same_file(a, b); }, files))
        return 1;
    for (const content::typed_data_file& f : files)
        if (!write_output(o, content::typed_data_host_path(f), f.bytes)) return 1;
    std::printf("contentc: %zu typed data files written into %s\n", files.size(), o.out.c_str());
    return 0;
}

int string_tables(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "strings", o)) return bad;
    std::vector<content::string_table_file> files;
    // A table is identified by its language, because the language alone picks the file: two blocks
    // for one language would end in the same stable_<language>.lng, and they are refused rather
    // than merged.
    if (!gather(
            o.sources, "table",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_string_tables(text, src, got, err);
            },
            [](const auto& a, const auto& b) { return a.language == b.language; }, files))
        return 1;
    for (const content::string_table_file& f : files) {
        // With --list a table gives two lines: its counts here and then its path from
        // write_output. The counts come before the write, so they are printed even when that write
        // fails.
        if (o.list)
            std::printf("%s: %zu entries, %zu characters\n", f.language.c_str(), f.entries, f.characters);
        if (!write_output(o, f.host_path(), f.bytes)) return 1;
    }
    std::printf("contentc: %zu string tables written into %s\n", files.size(), o.out.c_str());
    return 0;
}

// Works in two stages: the optional talk sources are read into dialogs first, then the scripts are
// compiled against them. The order is needed because the dialogs are handed to the compiler
// through the script options and must be complete by the time gather runs.
int script(int argc, char** argv) {
    compile_options o;
    o.script = true;
    if (const int bad = parse_options(argc, argv, "script", o)) return bad;
    content::script_options so;
    so.keyed = o.keyed;
    so.version = o.version;
    so.numbered_sections = o.sections;
    // Declared at function level because so.dialogs may point at it; it has to outlive the gather
    // call below. Without --speech the pointer is not set here and keeps the default of
    // script_options.
    content::speech_dialogs dialogs;
    if (!o.speech.empty()) {
        std::vector<std::string> texts;
        // texts[i] is the content of o.speech[i]. dialogs.read gets both lists, so they must keep
        // the same order and length, which is why a source that cannot be read ends the command
        // instead of being skipped.
        for (const std::string& src : o.speech) {
            std::string text;
            if (!read_source(src, text)) return 1;
            texts.push_back(std::move(text));
        }
        std::string why;
        // The comma expression prints the message and returns 1, whatever fprintf returns. The
        // later commands use the same form for their one-line errors.
        if (!dialogs.read(texts, o.speech, why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        so.dialogs = &dialogs;
    }
    std::vector<content::script_file> files;
    if (!gather(
            o.sources, "script",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_scripts(text, src, so, got, err);
            },
            [](const auto& a, const auto& b) { return content::script_same_file(a, b); }, files))
        return 1;
    for (const content::script_file& f : files)
        if (!write_output(o, content::script_host_path(f), f.bytes)) return 1;
    std::printf("contentc: %zu scripts written into %s\n", files.size(), o.out.c_str());
    return 0;
}

// Each source holds skeletons' animation graphs (see graph_source.h): "scripts/<skeleton>.bin".
int graphs(int argc, char** argv) {
    compile_options o;
    o.graph = true;
    // Set before parse_options, which changes it only for a --version argument; with none, graphs
    // are compiled as version 2.
    o.version = 2;
    if (const int bad = parse_options(argc, argv, "graph", o)) return bad;
    content::graph_options go;
    go.keyed = o.keyed;
    go.version = o.version;
    std::vector<content::compiled_graph> all;
    // Graphs are repeats when their skeleton names match after lower-casing. One skeleton has one
    // graph file, and where file names ignore case, as on Windows, names that differ in case alone
    // would land in the same place.
    if (!gather(
            o.sources, "graph",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_graphs(text, src, go, got, err);
            },
            [](const auto& a, const auto& b) {
                return content::lowered_path(a.skeleton) == content::lowered_path(b.skeleton);
            },
            all))
        return 1;
    for (const content::compiled_graph& g : all)
        if (!write_output(o, content::graph_host_path(g), g.bytes)) return 1;
    std::printf("contentc: %zu graphs written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// Unlike most commands this one makes a single output file from all sources: gather collects the
// tracks, and anims_file turns the whole list into one archive. A run therefore writes an archive
// with the tracks of the sources it was given and no others, so all of them belong on one command
// line.
int tracks(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "tracks", o)) return bad;
    std::vector<content::camera_track_source> all;
    if (!gather(
            o.sources, "track",
            [&](const std::string& text, const std::string& src,
                std::vector<content::camera_track_source>& got,
                content::error& err) { return content::compile_camera_tracks(text, src, o.keyed, got, err); },
            [](const auto& a, const auto& b) { return a.name == b.name; }, all))
        return 1;
    // Taken before the list is moved into anims_file, since its size can't be relied on afterwards
    // and the closing message still needs the number.
    const size_t count = all.size();
    if (!write_output(o, content::anims_host_path, content::anims_file(std::move(all)))) return 1;
    std::printf("contentc: %zu camera tracks written into %s\n", count, o.out.c_str());
    return 0;
}

// Reads the command line twice: a first pass takes out the --geometry pairs, then parse_options
// sees what is left. Each level is matched by folder with the forms compiled from those sources; a
// match gives the full set of render files, no match gives the small file with the id.
int levels(int argc, char** argv) {
    // "--geometry <source>": collision form sources whose level forms give the levels' render files.
    std::vector<std::string> geometry_sources;
    // Keeps the program's name and the command in front, so parse_options can still begin at index
    // 2. For "contentc level --geometry yard.txt levels.txt" the list becomes contentc, level,
    // levels.txt, and argc becomes 3.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--geometry") {
            if (i + 1 >= argc) return bad_usage("--geometry needs a source");
            // Steps over the value too, so the geometry source does not reach rest and is not
            // compiled as a level source.
            geometry_sources.push_back(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    // From here argc and argv mean the filtered list. Its pointers still lead to the program's own
    // argument strings, but the array belongs to rest, which must stay unchanged while argv is in
    // use. It has no null pointer at its end as the real argv has, so argc alone bounds it.
    argc = int(rest.size());
    argv = rest.data();
    std::vector<content::collision_form_file> forms;
    for (const std::string& src : geometry_sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        content::error err;
        // One list serves all geometry sources, so a level can find its form whichever source
        // holds it. This happens before the other options are parsed, so an error in a geometry
        // source is reported ahead of a wrong option.
        if (!content::compile_collision_forms(text, src, forms, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
    }
    compile_options o;
    if (const int bad = parse_options(argc, argv, "level", o)) return bad;
    std::vector<content::level_source> all;
    if (!gather(
            o.sources, "level",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_levels(text, src, got, err);
            },
            [](const auto& a, const auto& b) {
                return content::lowered_path(a.name) == content::lowered_path(b.name);
            },
            all))
        return 1;
    size_t drawn = 0;
    for (const content::level_source& l : all) {
        // Points into forms, which no longer changes once the loop over the levels begins, so the
        // pointer stays good. Null means that no geometry was given for this level. The search
        // runs to the end, so a later match replaces an earlier one.
        const content::collision_form_file* form = nullptr;
        for (const content::collision_form_file& f : forms) {
            // A copy with backslashes, because level names are held that way: a form "demo/yard"
            // then matches the level "demo\Yard" once both are lower-cased. The test of f.level
            // keeps a model's form of the same name from being taken for the level's geometry.
            std::string name = f.name;
            for (char& c : name)
                if (c == '/') c = '\\';
            if (f.level && content::lowered_path(name) == content::lowered_path(l.name)) form = &f;
        }
        if (!form) {
            // Without geometry the level still gets its file, made of the id chunk alone, and it
            // does not count as drawn.
            if (!write_output(o, content::level_host_path(l), content::level_file(l))) return 1;
            continue;
        }
        content::level_render_files files;
        content::error err;
        // The render files are built inside the writing loop, not in the gather step, so when this
        // fails for one level the files of the levels before it are already in the output folder.
        if (!content::level_render_files_of(l, *form, files, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
        const std::string base = content::level_host_path(l);
        // Cuts the five letters of "level" from the end and keeps the slash:
        // "maps/demo/yard/level" gives "maps/demo/yard/". This depends on level_host_path ending
        // in exactly that word; a change there needs a change here.
        const std::string folder = base.substr(0, base.size() - 5); // without "level"
        auto bytes = [](const std::vector<uint8_t>& b) { return vfx::bytes(b.begin(), b.end()); };
        // The chain stops at the first write that fails, so later files of the level are then not
        // attempted. The first of the five takes the place of the id-only file written for a level
        // without geometry.
        if (!write_output(o, base, bytes(files.level)) ||
            !write_output(o, folder + "level.geom_pc", bytes(files.geometry)) ||
            !write_output(o, folder + "level.pf", bytes(files.model_list)) ||
            !write_output(o, folder + "level.portals", bytes(files.portals)) ||
            !write_output(o, folder + "level.decals", bytes(files.decals)))
            return 1;
        ++drawn;
    }
    std::printf("contentc: %zu levels (%zu with render geometry) written into %s\n", all.size(), drawn,
                o.out.c_str());
    return 0;
}

// Compiles all lists before it writes one, like class_params, and copies the parsed options into
// entity_list_options, so that the compiler does not depend on the command line's own structure.
int entity_lists(int argc, char** argv) {
    compile_options o;
    o.entities = true;
    // Taken from a default entity_list_options, so the command and the library share one default
    // (30). Left at the 20 of compile_options, a plain run would store classes and keys by name,
    // the form of versions below 25.
    o.version = content::entity_list_options().version;
    if (const int bad = parse_options(argc, argv, "entities", o)) return bad;
    content::entity_list_options eo;
    eo.keyed = o.keyed;
    eo.version = o.version;
    eo.class_ids = o.class_ids;
    std::vector<content::entity_list_source> all;
    // The add flag belongs to the identity of a list: a folder may have one plain list and one
    // added list, as they become level.bin and level.add.bin. Two lists of the same kind for one
    // folder are an error, also when the folders differ in case alone.
    if (!gather(
            o.sources, "entity list",
            [&](const std::string& text, const std::string& src,
                std::vector<content::entity_list_source>& got,
                content::error& err) { return content::compile_entity_lists(text, src, eo, got, err); },
            [](const auto& a, const auto& b) {
                return a.add == b.add && content::lowered_path(a.name) == content::lowered_path(b.name);
            },
            all))
        return 1;
    // Sums the entities over all lists for the closing message: two lists with 3 and 4 entities
    // are reported as 2 lists and 7 entities.
    uint32_t records = 0;
    for (const content::entity_list_source& l : all) {
        if (!write_output(o, content::entity_list_host_path(l), l.bytes)) return 1;
        records += l.records;
    }
    std::printf("contentc: %zu entity lists (%u entities) written into %s\n", all.size(), records,
                o.out.c_str());
    return 0;
}

// Stands apart from the gather pattern: its one argument is a folder, not a text source, and
// build_shader_packages does the reading and writing itself, so write_output takes no part.
int shaders(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "shaders", o)) return bad;
    if (o.sources.size() != 1) return bad_usage("shaders takes one shaders folder");
    // Must be added before the build starts, or messages logged during it would not reach stderr
    // through this listener.
    log_add_listener(log_stderr_listener); // the compiler's text of an effect that fails
    std::vector<std::string> written;
    std::string why;
    std::error_code ec;
    // Makes the target folder up front, as write_output would do for other commands. The error
    // code is not looked at.
    std::filesystem::create_directories(o.out + "/shaders", ec);
    if (!content::build_shader_packages(o.sources[0], o.out, &written, &why)) {
        std::fprintf(stderr, "contentc: %s\n", why.c_str());
        return 1;
    }
    // Printed once the whole build has succeeded, so a failed run lists nothing, even if it wrote
    // some files before it stopped. The names are relative to the output folder, which is put in
    // front here.
    if (o.list)
        for (const std::string& w : written)
            std::printf("%s/%s\n", o.out.c_str(), w.c_str());
    std::printf("contentc: %zu shader files written into %s\n", written.size(), o.out.c_str());
    return 0;
}

// Handles one source at a time, from reading to writing, since a source makes exactly one mesh and
// needs nothing from the others. A failure in the third source therefore leaves the first two
// files written.
int meshes(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "mesh", o)) return bad;
    for (const std::string& src : o.sources) {
        std::string text, why;
        if (!read_source(src, text)) return 1;
        vfx::bytes bytes;
        if (!content::cook_mesh_text(text, src, bytes, why)) {
            std::fprintf(stderr, "contentc: %s\n", why.c_str());
            return 1;
        }
        // The name comes from the source's file name without its folder and last extension, so
        // "props/crate.txt" becomes "crate.cmesh" directly in the output folder, and
        // "crate.v2.txt" becomes "crate.v2.cmesh".
        if (!write_output(o, std::filesystem::path(src).stem().string() + ".cmesh", bytes)) return 1;
    }
    std::printf("contentc: %zu meshes written into %s\n", o.sources.size(), o.out.c_str());
    return 0;
}

int collision_forms(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "cform", o)) return bad;
    std::vector<content::collision_form_file> all;
    // A form is identified by its kind as well as its name. A level form goes below maps/ and a
    // model form below meshes/, so one name may be used once for each without the files meeting.
    if (!gather(
            o.sources, "collision form",
            [](const std::string& text, const std::string& src,
               std::vector<content::collision_form_file>& got,
               content::error& err) { return content::compile_collision_forms(text, src, got, err); },
            [](const auto& a, const auto& b) {
                return a.level == b.level && content::lowered_path(a.name) == content::lowered_path(b.name);
            },
            all))
        return 1;
    for (const content::collision_form_file& f : all)
        if (!write_output(o, content::collision_form_host_path(f),
                          vfx::bytes(f.bytes.begin(), f.bytes.end())))
            return 1;
    std::printf("contentc: %zu collision forms written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// Sets o.physics so that parse_options accepts --swapped. The choice of byte order holds for the
// whole run: every model of all the sources is written in the same order, so the two orders need
// two runs with different output folders.
int physics_models(int argc, char** argv) {
    compile_options o;
    o.physics = true;
    if (const int bad = parse_options(argc, argv, "physics_model", o)) return bad;
    std::vector<content::physics_model_file> all;
    if (!gather(
            o.sources, "physics model",
            [&](const std::string& text, const std::string& src,
                std::vector<content::physics_model_file>& got, content::error& err) {
                return content::compile_physics_models(text, src, o.swapped, got, err);
            },
            [](const auto& a, const auto& b) {
                return content::lowered_path(a.name) == content::lowered_path(b.name);
            },
            all))
        return 1;
    for (const content::physics_model_file& f : all)
        if (!write_output(o, content::physics_model_host_path(f), f.bytes)) return 1;
    std::printf("contentc: %zu physics models written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// A level's built map for the covers: its folder is the path's part between "maps/" and the file.
bool read_cover_map(const std::string& path, int32_t shape, content::cover_map& out) {
    // The copy with forward slashes is for finding the parts of the path. The path as given is
    // still used to open the map and in messages.
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    const std::string tail = "/nav_map.bin";
    // Takes the last "/maps/", so a folder of that name higher up does no harm:
    // "d:/maps/build/maps/demo/yard/nav_map.bin" gives the level folder "demo/yard".
    size_t maps = p.rfind("/maps/");
    // The folder begins 6 characters after the match of "/maps/", or at 5 for a relative path that
    // starts with "maps/", which has no slash in front. rfind with position 0 can match at the
    // very start alone. If neither is there, npos carries the failure to the check below.
    size_t begin = maps == std::string::npos ? (p.rfind("maps/", 0) == 0 ? 5 : std::string::npos) : maps + 6;
    // The length is tested first because the sizes are unsigned: with a path shorter than the tail
    // the subtractions would wrap to huge numbers. The last test refuses a map with no folder:
    // "maps/nav_map.bin" has 16 characters and the tail 12, so begin 5 is not below 4.
    if (p.size() <= tail.size() || p.compare(p.size() - tail.size(), tail.size(), tail) != 0 ||
        begin == std::string::npos || begin >= p.size() - tail.size()) {
        std::fprintf(stderr, "contentc: %s: a level's map is <content folder>/maps/<folder>/nav_map.bin\n",
                     path.c_str());
        return false;
    }
    // For "content/maps/demo/yard/nav_map.bin", 34 characters long, begin is 13 and the length is
    // 34 - 12 - 13 = 9, which gives "demo/yard".
    out.folder = p.substr(begin, p.size() - tail.size() - begin);
    out.shape = shape;
    auto read = [](const std::string& f, std::vector<uint8_t>& bytes) {
        // Opened as binary, so that the bytes arrive unchanged on Windows too, where text mode
        // would translate line ends. The result tells whether the file could be opened; an empty
        // file counts as read.
        std::ifstream in(f, std::ios::binary);
        if (!in) return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    };
    // The map itself is required, so a file that can't be opened ends the command with a message.
    if (!read(path, out.mesh)) {
        std::fprintf(stderr, "contentc: cannot read %s\n", path.c_str());
        return false;
    }
    // The obstacles file beside the map is optional: the result is ignored, and when the file
    // can't be opened out.obstacles keeps what it had, which is empty for the new entry that
    // covers passes in.
    read(p.substr(0, p.size() - tail.size()) + "/nav_map.obstacles.pc", out.obstacles);
    return true;
}

// Reads the built maps first, then compiles the sources against them, since each compile call gets
// the whole list of maps. With no --navmesh the list is empty and the covers are compiled without
// maps. For a full build this places the navmesh command before this one.
int covers(int argc, char** argv) {
    compile_options o;
    o.covers = true;
    if (const int bad = parse_options(argc, argv, "covers", o)) return bad;
    std::vector<content::cover_map> maps;
    for (const std::string& n : o.navmeshes) {
        // The entry is added first and filled in place, which avoids copying the map's bytes. If
        // reading fails the command returns, so a half-filled entry does not reach the compiler.
        maps.emplace_back();
        if (!read_cover_map(n, int32_t(o.navmesh_shape), maps.back())) return 1;
    }
    std::vector<content::covers_file> files;
    if (!gather(
            o.sources, "level's covers",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_covers(text, src, o.keyed, got, err, maps);
            },
            [](const auto& a, const auto& b) {
                return content::lowered_path(a.folder) == content::lowered_path(b.folder);
            },
            files))
        return 1;
    for (const content::covers_file& f : files) {
        if (!write_output(o, content::covers_host_path(f), f.bytes)) return 1;
        // The second file is written just for a level that has combat covers; empty bytes mean
        // none, and then no empty file is made. Both files use the same host-path function, with
        // the file name given for the second.
        if (!f.combat.empty() &&
            !write_output(o, content::covers_host_path(f, "nav_map.human_combat_covers.pc"), f.combat))
            return 1;
    }
    std::printf("contentc: %zu covers files written into %s\n", files.size(), o.out.c_str());
    return 0;
}

// Builds the maps of all sources during gather and writes them afterwards, so an error in the last
// source costs the work done on the others but leaves no files from this run.
int nav_meshes(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "navmesh", o)) return bad;
    std::vector<content::nav_mesh_file> all;
    if (!gather(
            o.sources, "navigation mesh",
            [](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_nav_meshes(text, src, got, err);
            },
            [](const auto& a, const auto& b) {
                return content::lowered_path(a.folder) == content::lowered_path(b.folder);
            },
            all))
        return 1;
    for (const content::nav_mesh_file& f : all) {
        // The three files of a map share folder and stem and differ in the ending passed to
        // nav_mesh_host_path. covers later looks for the obstacles file beside the .bin by this
        // same name, so a change of the endings must be made in read_cover_map as well.
        if (!write_output(o, content::nav_mesh_host_path(f, ".bin"),
                          vfx::bytes(f.mesh.begin(), f.mesh.end())) ||
            !write_output(o, content::nav_mesh_host_path(f, ".obstacles.pc"),
                          vfx::bytes(f.obstacles.begin(), f.obstacles.end())) ||
            !write_output(o, content::nav_mesh_host_path(f, ".connections.pc"),
                          vfx::bytes(f.connections.begin(), f.connections.end())))
            return 1;
        // Printed for each map with or without --list, after its three files are written, so the
        // line also shows how far a run got before a failed write.
        std::printf("contentc: %s: %u cells, %u shapes, %u obstacle polygons, %u connections\n",
                    f.folder.c_str(), f.cells, f.shapes, f.polygons, f.connection_count);
    }
    std::printf("contentc: %zu navigation meshes written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// Does without gather: all sources add to one list, and repeats are looked for once at the end.
// The message therefore names the actor but not the two places.
int facefx_actors(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "facefx", o)) return bad;
    std::vector<content::facefx_file> all;
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        content::error err;
        if (!content::compile_facefx(text, src, all, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
    }
    // Visits each pair once, with j below i, before anything is written. The output paths are
    // compared instead of the names, because the folder depends on the language: one actor name
    // may appear for two languages, whose files do not meet.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (content::facefx_host_path(all[i]) == content::facefx_host_path(all[j])) {
                std::fprintf(stderr, "contentc: the actor '%s' is defined twice\n", all[i].name.c_str());
                return 1;
            }
    for (const content::facefx_file& f : all)
        if (!write_output(o, content::facefx_host_path(f), f.bytes)) return 1;
    std::printf("contentc: %zu actors written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// Works like facefx_actors: one list for all sources, the check for repeats, then the writing. The
// sources are compiled in the order given, and the first error ends the command before any cloth
// is written.
int cloths(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "cloth", o)) return bad;
    std::vector<content::cloth_file> all;
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        content::error err;
        if (!content::compile_cloths(text, src, all, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
    }
    // Lower-cased names are compared here, as cloths go into the one folder meshes/ and the name
    // alone decides the file. "Flag" and "flag" are thus the same cloth and end the command.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (content::lowered_path(all[i].name) == content::lowered_path(all[j].name)) {
                std::fprintf(stderr, "contentc: the cloth '%s' is defined twice\n", all[i].name.c_str());
                return 1;
            }
    for (const content::cloth_file& f : all)
        if (!write_output(o, content::cloth_host_path(f), f.bytes)) return 1;
    std::printf("contentc: %zu cloths written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// Passes all sources to the compiler in one call instead of one after the other, so checks across
// sources are left to compile_textures, and there is no test for repeats here.
int textures_command(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "texture", o)) return bad;
    std::vector<std::string> texts;
    // texts[i] belongs to o.sources[i]; the compiler receives both lists, so the order has to
    // match. A source that can't be read ends the command, which keeps the lists equal in length.
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        texts.push_back(std::move(text));
    }
    std::vector<content::texture_output> all;
    content::error err;
    if (!content::compile_textures(texts, o.sources, all, err)) {
        std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
        return 1;
    }
    for (const content::texture_output& f : all)
        if (!write_output(o, f.path, f.bytes)) return 1;
    // Counts files, not texture blocks: a block can give several, such as the image and its
    // metadata.
    std::printf("contentc: %zu texture files written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// One source may define both kinds of output, model and mesh blocks, and both arrive in the same
// list. The mesh member of an entry tells them apart in the message about repeats.
int models(int argc, char** argv) {
    compile_options o;
    if (const int bad = parse_options(argc, argv, "model", o)) return bad;
    std::vector<content::model_file> all;
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        content::error err;
        if (!content::compile_models(text, src, all, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
    }
    // Compares the lower-cased output paths and not the names: a model "guard" and a mesh "guard"
    // end in .model and .mesh, so they may stand side by side, while two models of that name are
    // refused.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (content::lowered_path(content::model_host_path(all[i])) ==
                content::lowered_path(content::model_host_path(all[j]))) {
                std::fprintf(stderr, "contentc: the %s '%s' is defined twice\n",
                             all[i].mesh ? "mesh" : "model", all[i].name.c_str());
                return 1;
            }
    for (const content::model_file& f : all)
        if (!write_output(o, content::model_host_path(f), f.bytes)) return 1;
    std::printf("contentc: %zu models written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// The one command here that reads a compiled file and writes text. It takes exactly two paths and
// no options, so it checks argc itself: program, command, input and output make 4.
int physics_dump(int argc, char** argv) {
    if (argc != 4) return bad_usage("physics_dump needs a description file and an output file");
    vfx::bytes file;
    std::string why;
    if (!vfx::read_host_file(argv[2], &file, &why)) {
        std::fprintf(stderr, "contentc: %s\n", why.c_str());
        return 1;
    }
    std::string text;
    if (!content::dump_physics_description(file, argv[2], text, why)) {
        std::fprintf(stderr, "contentc: %s\n", why.c_str());
        return 1;
    }
    // Opened after the dump has succeeded, so a description that can't be read does not empty an
    // existing output file. Binary mode keeps the line ends of the text as they are.
    std::FILE* out = std::fopen(argv[3], "wb");
    // If the file could not be opened, the && stops before fwrite gets a null pointer and written
    // is false. A short write also gives false.
    const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The file is closed whether or not the write was complete, and the result counts: fwrite may
    // leave data in the buffer, so a full disk can show up as late as fclose. The line after this
    // one reports a failed open or a short write.
    if (out && std::fclose(out) != 0) return std::fprintf(stderr, "contentc: cannot write %s\n", argv[3]), 1;
    if (!written) return std::fprintf(stderr, "contentc: cannot write %s\n", argv[3]), 1;
    return 0;
}

} // namespace

// Compiles in two stages, skeletons first, because a motion names its skeleton and is compiled
// against the list of all those given with --skeleton. The skeletons serve as input here and are
// not written; the skeleton command does that.
int motions(int argc, char** argv) {
    compile_options o;
    o.motion = true;
    // 0 means that no version was asked for. It can't clash with a real one, since --version for
    // motion starts at 1; the usage tells what applies then: the source's own version, else 15.
    o.version = 0;
    if (const int bad = parse_options(argc, argv, "motion", o)) return bad;
    if (o.skeletons.empty()) return bad_usage("motion needs at least one --skeleton source");
    std::vector<content::skeleton_source> skeletons;
    for (const std::string& src : o.skeletons) {
        std::string text;
        if (!read_source(src, text)) return 1;
        std::vector<content::skeleton_source> got;
        content::error err;
        if (!content::compile_skeletons(text, src, got, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
        // The list grows one skeleton at a time, so a name defined twice is found across sources
        // and also within one. Two definitions would leave it open which of them a motion means.
        for (content::skeleton_source& s : got) {
            for (const content::skeleton_source& k : skeletons)
                if (k.name == s.name) {
                    std::fprintf(stderr, "contentc: %s:%d: the skeleton '%s' is defined twice\n", src.c_str(),
                                 s.line, s.name.c_str());
                    return 1;
                }
            // Moved last, since the comparison and the message above still use s.
            skeletons.push_back(std::move(s));
        }
    }
    std::vector<content::compiled_motion> all;
    // Motions are repeats when their paths are equal. The skeletons are captured by reference and
    // stay unchanged for the whole of gather.
    if (!gather(
            o.sources, "motion",
            [&](const auto& text, const auto& src, auto& got, auto& err) {
                return content::compile_motions(text, src, skeletons, o.version, got, err);
            },
            [](const auto& a, const auto& b) { return a.path == b.path; }, all))
        return 1;
    for (const content::compiled_motion& m : all)
        if (!write_output(o, content::motion_host_path(m), m.bytes)) return 1;
    std::printf("contentc: %zu motions written into %s\n", all.size(), o.out.c_str());
    return 0;
}

// Each source "<folder>/<name>.txt" becomes "<name>.ogv" under the output folder and its sound track
// "sounds/<name>.vba" (see video_source.h); a source under a folder named for a campaign keeps it.
int videos(int argc, char** argv) {
    // Encodes and writes source by source, so it doesn't hold the encoded videos of the whole run
    // in memory; a failure leaves the files of earlier sources in place.
    compile_options o;
    if (const int bad = parse_options(argc, argv, "video", o)) return bad;
    size_t written = 0;
    for (const std::string& src : o.sources) {
        vfx::bytes text;
        std::string why;
        if (!vfx::read_host_file(src, &text, &why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        content::video_source v;
        std::vector<uint8_t> ogv, vba;
        // The order of the two calls matters: encode_video needs the v that parse_video_source
        // fills, and || starts it just when the parse succeeded. Either one puts its reason into
        // why.
        if (!content::parse_video_source(std::string(text.begin(), text.end()), src, v, why) ||
            !content::encode_video(v, ogv, vba, why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        const std::filesystem::path p(src);
        std::string name = p.stem().string();
        // Looks at the last folder of the path alone. "data/videos/intro.txt" gives "intro",
        // "data/north/intro.txt" gives "north/intro", and a bare "intro.txt", whose folder is
        // empty, gives "intro".
        const std::string folder = p.parent_path().filename().string();
        if (!folder.empty() && folder != "videos") name = folder + "/" + name;
        // Both files use the same name, the sound track below sounds/, so "north/intro" gives
        // "north/intro.ogv" and "sounds/north/intro.vba". If the video can't be written, the sound
        // track is not attempted.
        if (!write_output(o, name + ".ogv", ogv) || !write_output(o, "sounds/" + name + ".vba", vba))
            return 1;
        written += 2;
    }
    std::printf("contentc: %zu video files written into %s\n", written, o.out.c_str());
    return 0;
}

// All sources make one library (see sound_library.h).
int sounds(int argc, char** argv) {
    // The library is compiled in one call after all sources are read, so the sources of a library
    // must be given together; running the command again with some of them would write sounds.bin
    // from those alone.
    compile_options o;
    if (const int bad = parse_options(argc, argv, "sound", o)) return bad;
    std::vector<std::string> texts;
    for (const std::string& src : o.sources) {
        vfx::bytes text;
        std::string why;
        if (!vfx::read_host_file(src, &text, &why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        // Built in place from the bytes and kept in the order of o.sources, because the compiler
        // gets both lists and pairs them by index.
        texts.emplace_back(text.begin(), text.end());
    }
    std::vector<content::sound_output> out;
    std::string why;
    if (!content::compile_sound_library(texts, o.sources, o.keyed, out, why))
        return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
    // Reached when the whole library has compiled, so a failed compile writes nothing. The paths
    // come from the compiler, as the library files and the sounds go to different folders.
    for (const content::sound_output& f : out)
        if (!write_output(o, f.path, vfx::bytes(f.bytes.begin(), f.bytes.end()))) return 1;
    std::printf("contentc: %zu sound files written into %s\n", out.size(), o.out.c_str());
    return 0;
}

// All sources make the three talk files (see speech_source.h).
int speech_files(int argc, char** argv) {
    // Follows sounds: read all sources, compile them in one call, then write what comes back. The
    // script command reads talk sources too, through --speech, but as text and not from the files
    // written here, so the two commands can run in either order.
    compile_options o;
    if (const int bad = parse_options(argc, argv, "speech", o)) return bad;
    std::vector<std::string> texts;
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        texts.push_back(std::move(text));
    }
    std::vector<content::speech_output> out;
    std::string why;
    if (!content::compile_speech(texts, o.sources, o.keyed, out, why))
        return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
    for (const content::speech_output& f : out)
        if (!write_output(o, f.path, vfx::bytes(f.bytes.begin(), f.bytes.end()))) return 1;
    std::printf("contentc: %zu speech files written into %s\n", out.size(), o.out.c_str());
    return 0;
}

// All sources make one library (see particle_source.h).
int particles(int argc, char** argv) {
    compile_options o;
    o.particles = true;
    // The newest version is the default; parse_options accepts 1 to 5. Without this line the 20 of
    // compile_options, outside that range, would reach the compiler.
    o.version = 5;
    if (const int bad = parse_options(argc, argv, "particles", o)) return bad;
    std::vector<std::string> texts;
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        texts.push_back(std::move(text));
    }
    std::vector<uint8_t> bytes;
    std::string why;
    // The sources become one block of bytes, so there is one result to write and no list to check
    // for repeats here.
    if (!content::compile_particle_library(texts, o.sources, o.keyed, o.version, bytes, why))
        return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
    // The path is fixed, since there is one particle library below the content folder. A second
    // run with the same output folder replaces the file.
    if (!write_output(o, "particles/particles.bin", vfx::bytes(bytes.begin(), bytes.end()))) return 1;
    std::printf("contentc: particle library written into %s\n", o.out.c_str());
    return 0;
}

// Each source is one language's font list (see font_sheet.h).
int fonts(int argc, char** argv) {
    compile_options o;
    o.font = true;
    if (const int bad = parse_options(argc, argv, "font", o)) return bad;
    // Stays empty unless --strings is given. The characters are read once and then serve as the
    // starting set of every font list of the run.
    std::vector<uint16_t> table_chars;
    if (!o.strings.empty()) {
        vfx::bytes lng;
        std::string why;
        if (!vfx::read_host_file(o.strings, &lng, &why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        // An empty table is refused along with an unreadable one, because further down an empty
        // set looks the same as no --strings at all, and the fonts would be built without the
        // characters that were asked for.
        if (!content::string_table_characters(lng, table_chars) || table_chars.empty())
            return std::fprintf(stderr, "contentc: %s holds no character table\n", o.strings.c_str()), 1;
    }
    size_t written = 0;
    for (const std::string& src : o.sources) {
        vfx::bytes text;
        std::string why;
        if (!vfx::read_host_file(src, &text, &why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        // A new list for each source, so nothing carries over from one language to the next. The
        // characters are set before parse_font_list runs, which receives the list with them
        // already in it.
        content::font_list list;
        list.chars = table_chars;
        std::vector<content::font_output> files;
        if (!content::parse_font_list(std::string(text.begin(), text.end()), src, list, why) ||
            !content::build_fonts(list, files, why))
            return std::fprintf(stderr, "contentc: %s\n", why.c_str()), 1;
        // The fonts of a source are written before the next source is read. The count grows by
        // files, as one list can give several.
        for (const content::font_output& f : files)
            if (!write_output(o, f.relative, f.bytes)) return 1;
        written += files.size();
    }
    std::printf("contentc: %zu font files written into %s\n", written, o.out.c_str());
    return 0;
}

// Compiles with the same compile_skeletons that the motion command uses, so one source text serves
// both, and writes each skeleton as soon as its bytes are made.
int skeletons(int argc, char** argv) {
    compile_options o;
    o.skeleton = true;
    // Set before the options are parsed; --version can lower it to 5 at least.
    o.version = 8;
    if (const int bad = parse_options(argc, argv, "skeleton", o)) return bad;
    size_t written = 0;
    for (const std::string& src : o.sources) {
        std::string text;
        if (!read_source(src, text)) return 1;
        std::vector<content::skeleton_source> got;
        content::error err;
        if (!content::compile_skeletons(text, src, got, err)) {
            std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
            return 1;
        }
        for (const content::skeleton_source& s : got) {
            std::vector<uint8_t> bytes;
            std::string why;
            // The writer's reason has no place in it, so the message adds the source and the line
            // of the skeleton's block. Skeletons that came earlier are already written by then.
            if (!content::write_skeleton_file(s, o.version, o.keyed, bytes, why)) {
                std::fprintf(stderr, "contentc: %s:%d: %s\n", src.c_str(), s.line, why.c_str());
                return 1;
            }
            if (!write_output(o, content::skeleton_host_path(s), vfx::bytes(bytes.begin(), bytes.end())))
                return 1;
            ++written;
        }
    }
    std::printf("contentc: %zu skeletons written into %s\n", written, o.out.c_str());
    return 0;
}

// Writes the stress level's sources (geometry/, entities/, tracks/, levels/ and navmesh/ below the
// folder), each compiled here once by its own command's compiler so that a bad generator fails the
// build at once. The AI map's source reads data/keyed/game_tables.txt beside them, which the content
// build copies there.
int stress(int argc, char** argv) {
    // Has its own argument parser, so compile_options plays no part until the writing. The order
    // is parse, generate, check by compiling, write; a generated source that does not compile
    // stops the command before any file is touched.
    content::stress_options so;
    std::string out;
    // Passes on what follows the command. main has made sure of two arguments, so argv + 2 is at
    // most the end of the list and the range may be empty. An empty reason means success.
    const std::string why =
        content::parse_stress_arguments(std::vector<std::string>(argv + 2, argv + argc), so, out);
    if (!why.empty()) return bad_usage(why.c_str());
    const content::stress_sources s = content::generate_stress_level(so);
    content::error err;
    std::vector<content::collision_form_file> forms;
    std::vector<content::entity_list_source> lists;
    std::vector<content::camera_track_source> tracks;
    std::vector<content::level_source> levels;
    // Only keyed is changed, so the check uses the default version 30 and class ids as they come
    // with it. Keyed is also what the camera tracks get, through the true in their call.
    content::entity_list_options keyed;
    keyed.keyed = true;
    // Stops at the first failure, so err holds the message of that one; the labels such as "stress
    // entities" stand in for a file name. The compiled results are dropped, as the texts are what
    // gets written. The navmesh text is not compiled in this chain.
    if (!content::compile_collision_forms(s.geometry, "stress geometry", forms, err) ||
        !content::compile_entity_lists(s.entities, "stress entities", keyed, lists, err) ||
        !content::compile_camera_tracks(s.track, "stress track", true, tracks, err) ||
        !content::compile_levels(s.level, "stress level", levels, err)) {
        std::fprintf(stderr, "contentc: %s\n", err.text().c_str());
        return 1;
    }
    // Made just to carry the output folder to write_output. list keeps its false, so no paths are
    // printed.
    compile_options o;
    o.out = out;
    auto text = [](const std::string& t) { return vfx::bytes(t.begin(), t.end()); };
    // Every kind of source goes to a folder of its own under the same file name, so that the
    // matching command can be run on each folder. The writes stop at the first that fails.
    if (!write_output(o, "geometry/stress.txt", text(s.geometry)) ||
        !write_output(o, "entities/stress.txt", text(s.entities)) ||
        !write_output(o, "tracks/stress.txt", text(s.track)) ||
        !write_output(o, "levels/stress.txt", text(s.level)) ||
        !write_output(o, "navmesh/stress.txt", text(s.navmesh)))
        return 1;
    std::printf(
        "contentc: stress level of %u props, %u bodies and %u characters in %u sectors written into %s\n",
        so.props, so.bodies, so.characters, content::stress_sectors, out.c_str());
    return 0;
}

// Picks the command by its exact name and returns the result of its function as the exit code: 0
// for success, 1 for a failed run, 2 for a wrong command line. Each function gets the full argc
// and argv and skips the first two entries itself.
int main(int argc, char** argv) {
    if (argc < 2) return bad_usage("no command");
    const std::string command = argv[1];
    // Help that was asked for goes to stdout and counts as success, unlike the same text from
    // bad_usage, which goes to stderr with 2. The test is on the first argument alone, so "--help"
    // after a command is an unknown option to parse_options.
    if (command == "-h" || command == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    // Answered here because it needs no sources: parse_options would refuse a command line without
    // any. Further arguments are ignored.
    if (command == "tags") {
        for (const std::string& t : content::known_tags())
            std::printf("%s\n", t.c_str());
        return 0;
    }
    if (command == "class_params") return class_params(argc, argv);
    if (command == "typed_data") return typed_data(argc, argv);
    if (command == "strings") return string_tables(argc, argv);
    if (command == "script") return script(argc, argv);
    if (command == "graph") return graphs(argc, argv);
    if (command == "tracks") return tracks(argc, argv);
    if (command == "speech") return speech_files(argc, argv);
    if (command == "level") return levels(argc, argv);
    if (command == "entities") return entity_lists(argc, argv);
    if (command == "shaders") return shaders(argc, argv);
    if (command == "motion") return motions(argc, argv);
    if (command == "mesh") return meshes(argc, argv);
    if (command == "physics_model") return physics_models(argc, argv);
    if (command == "skeleton") return skeletons(argc, argv);
    if (command == "physics_dump") return physics_dump(argc, argv);
    if (command == "cloth") return cloths(argc, argv);
    if (command == "facefx") return facefx_actors(argc, argv);
    if (command == "texture") return textures_command(argc, argv);
    if (command == "model") return models(argc, argv);
    if (command == "font") return fonts(argc, argv);
    if (command == "video") return videos(argc, argv);
    if (command == "sound") return sounds(argc, argv);
    if (command == "particles") return particles(argc, argv);
    if (command == "cform") return collision_forms(argc, argv);
    if (command == "covers") return covers(argc, argv);
    if (command == "navmesh") return nav_meshes(argc, argv);
    if (command == "stress") return stress(argc, argv);
    // Reached when no name above matched. A new command needs a line before this one, or its name
    // is reported as unknown.
    return bad_usage(("unknown command '" + command + "'").c_str());
}
