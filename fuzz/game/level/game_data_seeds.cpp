// Writes the seed inputs of the game data fuzz target: small materials, flares, description and
// lightning files compiled by the content compiler from their text form, plain and keyed, each
// behind the byte that picks its reader, and each also cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

// Builds four texts in the content compiler's language, compiles them and stores the resulting
// bytes as fuzz inputs. The text functions return one data block apiece, and write_seeds() puts
// them in an array whose index becomes the leading byte, so the array order has to match the cases
// of the fuzz target's switch on data[0] % 4. Four kinds, two archive forms and two lengths give
// 16 files on a full run. The two strings here are shared pieces that materials() splices into its
// records.
const std::string effect = "particles : str_array16 = [\"dust\", \"sparks\"]\nsounds : sound = \"hit\"\n";
// Holds bare fields without braces, so it can follow effect inside a record or fill a section of
// its own, as back_mark does. The trailing newline is needed because the next field or closing
// brace is appended straight after it.
const std::string marks =
    "marks : tex_frame, u_vector<u16> = [1, 2]\nmarks_size : fp32 = 0.1\naligned : bool = true\n";

std::string materials() {
    std::string s = "data \"scripts\\\\materials.bin\" {\ncommon : section {\n"
                    "marks_texture : texture, str_shared = \"m\"\nmarks_frame_width : u16 = 8\n"
                    "marks_frame_height : u16 = 8\n}\nmaterials : array \"rec_%04d\" {\n";
    // The pairs and the id fields further down refer to materials by these two names, so renaming
    // one here means changing it there too.
    for (const char* n : {"default", "metal"})
        s += std::string("{\nname : name = \"") + n +
             "\"\nph_friction : fp32 = 1\nph_damping : fp32 = 1\nph_spring : fp32 = 1\n"
             "cl_dmg_factor : fp32 = 1\nvs_transp_factor : fp32 = 0\n}\n";
    s += "}\npairs : array \"rec_%04d\" {\n";
    // Two materials give three unordered pairs, and all three are listed. An entry holds both
    // names with quote, space, quote between them.
    for (const char* p : {"default\" \"default", "default\" \"metal", "metal\" \"metal"}) {
        std::string q = p;
        // For the middle entry the separator starts at index 7, so substr(0, 7) gives default and
        // substr(10) gives metal; the 3 added below is the separator's length.
        const size_t gap = q.find("\" \"");
        // The middle pair holds thrown missiles; the others are written as older files left it out.
        const bool sticks = q == "default\" \"metal";
        s += "{\nmtl0 : stringz = \"" + q.substr(0, gap) + "\"\nmtl1 : stringz = \"" + q.substr(gap + 3) +
             "\"\n" + effect + marks + (sticks ? "sticks : u8 = 1\n" : "") + "}\n";
    }
    // The first closing brace ends the pairs array. The bullet record then reuses effect and marks
    // twice, once as direct fields and once inside back_effect and back_mark. In the step record
    // the pitch minimum, 1.2, is above the maximum, 0.8, so the reader also meets a reversed
    // range. The text stops inside the step's description, which the loop below goes on filling.
    s += "}\nbullets : array \"rec_%04d\" {\n{\nname : name = \"b\"\ndescs : array \"rec_%04d\" {\n"
         "{\nid : stringz = \"metal\"\nai_sound_type : u32 = 1\nshoot_factor : fp32 = 1\nshoot_dist : fp32 = "
         "0\n"
         "penetrable : bool = true\n" +
         effect + marks + "back_effect : section {\n" + effect + "}\nback_mark : section {\n" + marks +
         "}\n}\n}\n}\n}\nmelees : array \"rec_%04d\" {\n{\nname : name = \"fist\"\ndescs : array "
         "\"rec_%04d\" {\n"
         "{\nid : stringz = \"default\"\n" +
         effect + marks +
         "}\n}\n}\n}\nsteps : array \"rec_%04d\" {\n{\nname : name = \"boots\"\n"
         "descs : array \"rec_%04d\" {\n{\nid : stringz = \"default\"\nsnd_pitch_min : fp32 = 1.2\n"
         "snd_pitch_max : fp32 = 0.8\n";
    // A step description has one effect section per movement kind and, unlike the bullet and melee
    // ones, no marks.
    for (const char* k : {"walk", "run", "sprint", "crouch", "jump", "landing"})
        s += std::string(k) + " : section {\n" + effect + "}\n";
    // Five braces close what is still open: the description, its array, the step record, the steps
    // array and the data block.
    return s + "}\n}\n}\n}\n}\n";
}

// One flare with a single element is enough to reach the nested array. The frame numbers agree
// with each other: 4 columns by 4 rows make the 16 in tf_num.
std::string flares() {
    return "data \"scripts\\\\flares.bin\" {\ndescriptions : array \"rec_%04d\" {\n{\nname : stringz = "
           "\"sun\"\n"
           "description : stringz = \"\"\ntexture_name : texture, str_shared = \"t\"\n"
           "shader_name : shader, str_shared = \"s\"\nfade_in_time : fp32 = 0\nfade_out_time : fp32 = 0\n"
           "fade_to_camera : angle, fp32 = 1\ndistance_fade : u8 = 1\ndistance_fade_start : fp32 = 0\n"
           "distance_fade_end : fp32 = 1\nocc_scale : fp32 = 1\ncull_distance : fp32 = 1\n"
           "elements : array \"element_%02d\" {\n{\nflags0 : bool8 = 1\ncaption : stringz = \"\"\n"
           "color : color, vec4f = 1 1 1 1\nsize : vec2f = 1 1\noffset : vec2f = 0 0\nposition : fp32 = 0\n"
           "rotation : angle, fp32 = 0\nsize_to_src : fp32 = 1\nfade_to_src : u8 = 1\n"
           "fade_to_src_start : fp32 = 0\nfade_to_src_end : fp32 = 1\ncone_fade : u8 = 1\n"
           "cone_fade_start : angle, fp32 = 0\ncone_fade_end : angle, fp32 = 1\ntf_columns : u8 = 4\n"
           "tf_rows : u8 = 4\ntf_num : u8 = 16\n}\n}\n}\n}\n}\n";
}

// The fields sit directly in the data block with no section around them. The second column carries
// both type and value, so the fog_distance row becomes the line "fog_distance : fp32 = 100".
std::string description() {
    std::string s = "data \"environments\\\\x.bin\" {\n";
    const char* const keys[][2] = {{"sky_texture", "choose = \"s\""},
                                   {"sky_hdr_light_texture", "choose = \"h\""},
                                   {"sky_color", "color, vec4f = 1 1 1 1"},
                                   {"sky_rotation", "angle, fp32 = 0"},
                                   {"clouds_texture", "choose = \"c\""},
                                   {"clouds_color", "color, vec4f = 1 1 1 1"},
                                   {"clouds_scale", "fp32 = 1"},
                                   {"clouds_speed", "fp32 = 1"},
                                   {"fog_distance", "fp32 = 100"},
                                   {"fog_color", "color, vec4f = 1 1 1 1"},
                                   {"fog_color2", "color, vec4f = 1 1 1 1"},
                                   {"fog_nearplane", "fp32 = 0"},
                                   {"fog_skygradient", "fp32 = 0"},
                                   {"fog_height", "fp32 = 0"},
                                   {"fog_baseheight", "fp32 = 0"},
                                   {"fog_density", "fp32 = 1"},
                                   {"wind_direction", "angle, fp32 = 0"},
                                   {"wind_speed", "fp32 = 0"},
                                   {"ambient", "color, vec4f = 0 0 0 1"},
                                   {"hemi_color", "color, vec4f = 0 0 0 1"},
                                   {"hemi_spec", "fp32 = 1"},
                                   {"ssr_factor", "fp32 = 1"},
                                   {"sun_color", "color, vec4f = 1 1 1 1"},
                                   {"sun_dir", "vec2f = 45 45"},
                                   {"sun_shadowrange", "fp32 = 1"},
                                   {"sun_scurve", "fp32 = 1"},
                                   {"light_lod", "fp32 = 1"},
                                   {"lum_scale", "fp32 = 1"},
                                   {"lum_ambient_lights", "fp32 = 1"},
                                   {"flares2", "choose = \"sun\""},
                                   {"flares_dir", "vec2f = 0 0"},
                                   {"flares_link_to_sun", "bool = true"},
                                   {"flares_color", "color, vec4f = 1 1 1 1"},
                                   {"lshafts_intensity", "fp32 = 0"},
                                   {"lshafts_color", "color, vec4f = 1 1 1 1"},
                                   {"sun_texture", "texture, str_shared = \"sun\""},
                                   {"sun_sprite_color", "color, vec4f = 1 1 1 1"},
                                   {"sun_sprite_radius", "fp32 = 1"}};
    for (const auto& k : keys)
        s += std::string(k[0]) + " : " + k[1] + "\n";
    return s + "}\n";
}

std::string lightning() {
    return "data \"scripts\\\\environment_lightning.bin\" {\nlightning : section {\n"
           "top_texture : texture, str_shared = \"t\"\ntop_radius : vec2f = 1 1\ntop_opacity : fp32 = 1\n"
           "center_texture : texture, str_shared = \"c\"\ncenter_radius : vec2f = 1 1\ncenter_opacity : fp32 "
           "= 1\n"
           "fog_factor : fp32 = 1\nsky_factor : fp32 = 1\nsun_factor : fp32 = 1\nhemi_factor : fp32 = "
           "1\n}\n}\n";
}

// Needs at least one folder, since folders[0] is read unchecked. The first failed compile or write
// ends the run with false, and files written before it stay on disk.
bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    const std::string sources[] = {materials(), flares(), description(), lightning()};
    for (uint8_t kind = 0; kind < 4; ++kind)
        for (bool keyed : {false, true}) {
            // Declared inside the loop so that no result or error carries over from the previous
            // source. Only out[0] is used below, as a source holds a single data block.
            std::vector<content::typed_data_file> out;
            content::error err;
            if (!content::compile_typed_data(sources[kind], "seed", keyed, out, err)) {
                std::fprintf(stderr, "%s\n", err.text().c_str());
                return false;
            }
            // The braces make a vector of one byte with the value kind; parentheses would make
            // kind zero bytes instead.
            std::vector<uint8_t> file{kind};
            file.insert(file.end(), out[0].bytes.begin(), out[0].bytes.end());
            const std::string base = std::to_string(kind) + (keyed ? "_keyed" : "_plain");
            if (!seed_file::write(dir, base, file)) return false;
            // The leading byte counts towards the length and survives the cut, so the shortened
            // file still reaches the same reader. A file of 301 bytes keeps its first 200.
            std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() * 2 / 3));
            if (!seed_file::write(dir, base + "_cut", cut)) return false;
        }
    return true;
}

} // namespace

// The constructor runs during static initialization. effect and marks are defined earlier in the
// same source file, so they are already built by then.
static const seed_file::registration registered_seeds({"game_data", {"corpus folder"}, &write_seeds});
