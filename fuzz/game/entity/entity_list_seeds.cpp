// Writes the seed inputs of the entity-list fuzz targets: lists of the game's classes compiled by
// the content compiler in every form (plain and keyed, version 30, 24 by name and 24 by id), some
// cut short, each after the byte that picks the loader; and their source texts after the byte
// that picks the form.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/entity_list.h"

namespace {

// Added lists: the entity section alone, as the loaders read it.
const char* const sources[] = {
    "entities \"empty\" add {\n}\n",
    "entities \"demo/yard\" add {\n"
    " entity STATICPROP id 1 {\n  name : name = \"crate\"\n  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 4 0 6\n  visual : ref_model = \"\"\n  dao_val : u16 = 50\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n  flags : bool8 = 5\n"
    "  collision_group : u8 = 4\n }\n"
    " entity EFFECT id 300 parent 1 at \"locator\" offset 1 0 0 0 0 1 0 0 0 0 1 2 {\n"
    "  name : name = \"lamp\"\n  oflags : bool8 = 0x21\n  sflags : bool8 = 1\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 4 0 6\n  visual : ref_model = \"\"\n  dao_val : u16 = 150\n"
    "  render_aux_val : color, vec4f = 2000 -2000 0 5\n  vss_ver_6 : array \"rec_%04d\" {\n   {\n"
    "    groups : array {\n    }\n    blocks : section {\n     version : u16 = 20\n"
    "     block_count : u32 = 0xFFFFFFFF\n     \"array with no key\" : array {\n     }\n"
    "     link_count : u32 = 0\n    }\n   }\n  }\n  vs_active : bool = true\n  spatial_sector : u16 = "
    "0xFFFF\n"
    "  startup_animation : animation_str = \"swing\"\n  bone_part : part_id = \"default\"\n"
    "  start_frame : u16 = 4\n  speed : fp32 = 1.5\n  startup_animation_flags : bool8 = 2\n"
    "  force_looped : u8 = 1\n  sound : sound = \"lamp\\\\hum\"\n  sound_volume : fp32_q8 = 0.8 in 0 2\n"
    "  sound_filter : u8 = 0\n  particles : particles, str_shared = \"glow\"\n"
    "  particle_flags : bool8 = 3\n  interest : section {\n   min_importance : u16 = 1\n"
    "   max_importance : u16 = 2\n   interest_type : u8 = 0\n   duration : u16 = 0\n"
    "   speed : fp32 = 0.00191549561\n   distance : fp32 = 0.001\n  }\n"
    "  labels : str_array16 = [ \"lamp\" \"light\" ]\n  commons_vs : array \"rec_%04d\" {\n  }\n"
    "  removed_vs : array \"rec_%04d\" {\n  }\n"
    " }\n"
    " entity O_INTEREST key none id 2 {\n  name : name = \"look\"\n }\n"
    " entity O_BASEZONE id 3 {\n  name : name = \"zone\"\n  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n  label : stringz = \"z\"\n"
    "  shapes : array \"shape_%02d\" {\n   {\n    type : u32 = 0\n    sphere : section {\n"
    "     center : vec3f = 0 1 0\n     radius : fp32 = 2\n    }\n   }\n   {\n    type : u32 = 1\n"
    "    box : section {\n     \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 6 1 0\n     h_size : vec3f = 1 2 3\n"
    "    }\n   }\n  }\n  flags0 : bool8 = 1\n  step_gmtrl : material, str_shared = \"\"\n"
    "  dynamic_mode : u8 = 2\n  zone_type : u8 = 3\n }\n"
    " entity O_PHYSICS id 4 {\n  health : fp32 = 100\n  stamina : fp32 = 1\n  dying_mask : u32 = 0\n"
    "  name : name = \"crate\"\n  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 3 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n"
    "  startup_animation : animation_str = \"swing\"\n  bone_part : part_id = \"default\"\n"
    "  start_frame : u16 = 4\n  speed : fp32 = 1.5\n  startup_animation_flags : bool8 = 2\n"
    "  force_looped : u8 = 1\n  sound : sound = \"\"\n  sound_volume : fp32_q8 = 0.8 in 0 2\n"
    "  sound_filter : u8 = 0\n  particles : particles, str_shared = \"\"\n"
    "  particle_flags : bool8 = 1\n  interest : section {\n   min_importance : u16 = 1\n"
    "   max_importance : u16 = 2\n   interest_type : u8 = 0\n   duration : u16 = 0\n"
    "   speed : fp32 = 0.00191549561\n   distance : fp32 = 0.001\n  }\n"
    "  labels : str_array16 = [  ]\n  commons_vs : array \"rec_%04d\" {\n  }\n"
    "  removed_vs : array \"rec_%04d\" {\n  }\n"
    "  add_physics_flags : bool8 = 4\n"
    "  friend_type : u8 = 5\n  reaction_type : u8 = 1\n  fixed_bones : str_array16 = [ \"root\" ]\n"
    "  physics_flags : bool8 = 0x83\n  break_impulse_threshold : fp32 = 20\n  collisions_group : u8 = 4\n"
    "  break_particles_break : particles, str_shared = \"splinters\"\n"
    "  break_particles_death : particles, str_shared = \"\"\n  break_sound_death : sound = \"crash\"\n"
    "  ph_shell_model_src : u32 = 0\n  ph_shell_skltn_src : u32 = 0\n  ph_shell_skltn_bcount : u32 = 0\n"
    "  ph_shell_writed : bool = false\n  ph_links : array \"rec_%04d\" {\n   {\n"
    "    dst_obj : entity_link, uobject_link = 3\n    src_bone : stringz = \"\"\n    dst_bone : stringz = "
    "\"\"\n"
    "    pref_dist : fp32 = 1\n   }\n  }\n }\n"
    " entity NO_SUCH_CLASS id 65280 {\n }\n"
    "}\n",
    // The small classes: a breakable, an AI point, a proxy of two entities, a script holder, a
    // multi-particle effect.
    "entities \"demo/yard\" add {\n"
    " entity STATICPROP_BREAKABLE id 30 {\n  health : fp32 = 20\n  name : name = \"barrel\"\n"
    "  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n"
    "  flags : bool8 = 4\n  collision_group : u8 = 4\n  die_model : ref_model = \"\"\n"
    "  die_sound : choose = \"break\"\n  die_sound_type : u8 = 0\n"
    "  die_particles : particles, str_shared = \"splinters\"\n"
    "  die_particles_ignore_rotation : bool = true\n  block_ai_los : bool = false\n"
    "  commons_vs : array \"rec_%04d\" {\n  }\n }\n"
    " entity O_AIPOINT id 31 {\n  name : name = \"point\"\n"
    "  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n"
    "  link_0 : section {\n   object : entity_link, uobject_link = 30\n   weight : fp32 = 1\n  }\n"
    "  link_1 : section {\n   object : entity_link, uobject_link = 32\n   weight : fp32 = 3\n  }\n"
    "  link_2 : section {\n   object : entity_link, uobject_link = 0xFFFF\n   weight : fp32 = 0\n  }\n"
    "  link_3 : section {\n   object : entity_link, uobject_link = 0xFFFF\n   weight : fp32 = 0\n  }\n"
    "  ai_map : bool8 = 0\n }\n"
    " entity PROXY id 32 {\n  name : name = \"proxy\"\n"
    "  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n"
    "  entities : array \"rec_%04d\" {\n   {\n    entity : entity_link, uobject_link = 30\n   }\n"
    "   {\n    entity : entity_link, uobject_link = 31\n   }\n  }\n }\n"
    " entity VISUALSCRIPT id 33 {\n  name : name = \"holder\"\n"
    "  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n"
    " }\n"
    " entity EFFECTM id 34 {\n  name : name = \"effect\"\n"
    "  oflags : bool8 = 0\n  sflags : bool8 = 0\n"
    "  \"\" : pose, matrix = 1 0 0 0 1 0 0 0 1 0 0 0\n  visual : ref_model = \"\"\n  dao_val : u16 = 0\n"
    "  render_aux_val : color, vec4f = 0 0 0 0\n  vss_ver_6 : array \"rec_%04d\" {\n  }\n"
    "  vs_active : bool = true\n  spatial_sector : u16 = 0xFFFF\n"
    "  startup_animation : animation_str = \"\"\n  bone_part : part_id = \"default\"\n"
    "  start_frame : u16 = 0\n  speed : fp32 = 0\n  startup_animation_flags : bool8 = 0\n"
    "  force_looped : u8 = 0\n  sound : sound = \"\"\n  sound_volume : fp32_q8 = 0.8 in 0 2\n"
    "  sound_filter : u8 = 0\n  particles : particles, str_shared = \"sparks\"\n"
    "  particle_flags : bool8 = 1\n  interest : section {\n   min_importance : u16 = 1\n"
    "   max_importance : u16 = 2\n   interest_type : u8 = 0\n   duration : u16 = 0\n"
    "   speed : fp32 = 0.002\n   distance : fp32 = 0.001\n  }\n  labels : str_array16 = [ ]\n"
    "  commons_vs : array \"rec_%04d\" {\n  }\n  removed_vs : array \"rec_%04d\" {\n  }\n }\n"
    "}\n",
};

// Fills two folders: folders[0] with compiled lists behind a loader byte, folders[1] with the
// source texts behind a form byte. Three texts in six forms make 18 passes, and each pass writes
// three whole lists, three cuts and one text, so a full run leaves 108 list files and 18 text
// files. The first failure ends the run, and files already written stay.
bool write_seeds(const std::vector<std::string>& folders) {
    // Shared by all texts and forms and never reset, so no list file overwrites another in the
    // same folder.
    int n = 0;
    // Adding a text to sources is enough to get it in every form and through every loader,
    // provided that it holds one list.
    for (const char* src : sources)
        for (uint8_t form = 0; form < 8; ++form) {
            // Form is a set of three bits: 1 for keyed, 2 for version 24 instead of 30, 4 for
            // class ids. The mask looks at the last two and drops forms 4 and 5, which would ask
            // for class ids at version 30. Forms 0, 1, 2, 3, 6 and 7 remain; 6, for example, gives
            // 6 & 6 = 6 and is kept.
            if ((form & 6) == 4) continue; // ids by name only matter below 25
            content::entity_list_options o;
            // Sets keyed for the odd forms, so each pair of neighbours, such as 2 and 3, differs
            // in nothing else.
            o.keyed = form & 1;
            // Forms 0 and 1 compile at version 30, and 2, 3, 6 and 7 at version 24.
            o.version = (form & 2) ? 24 : 30;
            // The masked value is 4 or 0 and counts as a truth value. Of the forms that get here,
            // only 6 and 7 set it.
            o.class_ids = form & 4;
            // Fresh for each pass, so out[0] below belongs to this text and this form.
            std::vector<content::entity_list_source> out;
            content::error err;
            // One text refused in one form ends the whole run, so a change to the compiler's
            // syntax or to its field types has to be matched in sources.
            if (!content::compile_entity_lists(src, "seed", o, out, err)) {
                std::fprintf(stderr, "%s\n", err.text().c_str());
                return false;
            }
            // Each text declares a single entities block, so the first result is the one used; a
            // second block in a text would get no seed. The reference stays valid because out
            // lives to the end of the pass and is not changed again.
            const std::vector<uint8_t>& b = out[0].bytes;
            // The loaders: the list, the tree and single records, at the load kind the form asks.
            const uint8_t kind = o.version < 25 && !o.class_ids ? 2 : 0;
            // The same list is written once per loader, in the order of the target's switch: 0
            // loads a list, 1 a tree, 2 single records.
            for (uint8_t loader = 0; loader < 3; ++loader) {
                // Packs the load kind into the low two bits and the loader above them, as the
                // target unpacks them. Form 2 is version 24 by name, so its kind is 2; with loader
                // 1 the byte is 2 | 4 = 6, from which the target reads kind 6 & 3 = 2 and loader
                // (6 >> 2) % 3 = 1. The largest value is 10, so bits 0x40 and 0x80 stay clear: no
                // seed starts with high_only set or with the fixed id 7.
                std::vector<uint8_t> seed(1, uint8_t(kind | (loader << 2)));
                seed.insert(seed.end(), b.begin(), b.end());
                // Takes the number before raising it, and the whole seed and its cut share it, as
                // in 0 and 0_cut.
                const std::string base = std::to_string(n++);
                if (!seed_file::write(folders[0], base, seed)) return false;
                // Shortens the same vector in place, so it has to follow the write of the whole
                // seed. The loader byte is counted in: 100 bytes become 66, and the byte at the
                // front survives, so the cut goes to the same loader as the whole.
                seed.resize(seed.size() * 2 / 3);
                if (!seed_file::write(folders[0], base + "_cut", seed)) return false;
            }
            // Here the lead byte is the form itself, not the loader byte used for the lists. The
            // parentheses matter: they make one byte of value form, where braces would make two
            // bytes, 1 and form.
            std::vector<uint8_t> text(1, form);
            // The length stops before the terminating null, so the seed ends with the last
            // character of the text.
            text.insert(text.end(), src, src + std::char_traits<char>::length(src));
            // By now n has moved past this pass's three lists, so the first pass writes lists 0, 1
            // and 2 and the text 3, and the second writes lists 3, 4 and 5 and the text 6. Text
            // names stay unique among themselves but repeat list names, and the separate folders
            // keep them apart.
            if (!seed_file::write(folders[1], std::to_string(n), text)) return false;
        }
    // Reached only when every compile and every write succeeded.
    return true;
}

} // namespace

// The order of the labels is the order of the indexes in write_seeds: the first is folders[0] for
// the lists, the second folders[1] for the texts. Swapping them would send each kind of seed to
// the other's folder.
static const seed_file::registration
    registered_seeds({"entity_list", {"entity list corpus", "entity text corpus"}, &write_seeds});
