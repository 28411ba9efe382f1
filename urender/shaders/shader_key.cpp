/*
 * Builds the two texts that identify a shader variant: a key of base name and options, and a
 * string of slot=texture pairs. Both rule sets first apply the substitution table, split the name
 * into base and options, then let texture metadata add or remove options while the texture string
 * grows alongside. A common last step sorts the options, checks the lengths and writes both
 * buffers. The substitution table is filled from an archive or by single calls, and key building
 * only reads it.
 */
#include "urender/shaders/shader_key.h"

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "urender/textures/texture_metadata.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Entries are ordered by the string handle of the name, which both insertion and lookup rely on.
// When the name is already present the insertion hands back the old entry, and its value is
// overwritten here.
bool shader_substitutions::set(const char* name, const char* value) {
    if (!name || !value) return false;
    str_shared n(name);
    entry e{n.sort_key(), n, str_shared(value)};
    auto r = entries_.insert_sorted(e);
    if (!r.entry) return false;
    if (!r.inserted) r.entry->value = e.value;
    return true;
}

// The returned text belongs to the table entry, so copy it before the table is changed or cleared.
const char* shader_substitutions::find(const char* name) const {
    if (!name || entries_.empty()) return nullptr;
    const str_shared n(name);
    const entry* e = entries_.find_sorted(n.sort_key());
    return e != entries_.end() ? e->value.c_str() : nullptr;
}

namespace {

using option_list = std::vector<std::pair<std::string, std::string>>;

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

void lower(std::string& s) {
    for (char& c : s)
        c = ascii_lower(c);
}

// Null and all-blank text both come back empty, so a metadata name of only spaces counts as no
// texture.
std::string trim(const char* s) {
    std::string t = s ? s : "";
    const size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const size_t e = t.find_last_not_of(" \t\r\n");
    return t.substr(b, e - b + 1);
}

// Adding a name that is present keeps the first value.
void add(option_list& o, const std::string& name, const std::string& value = "1") {
    for (const auto& p : o)
        if (p.first == name) return;
    o.emplace_back(name, value);
}
bool has(const option_list& o, const char* name) {
    for (const auto& p : o)
        if (p.first == name) return true;
    return false;
}
void remove(option_list& o, const char* name) {
    o.erase(std::remove_if(o.begin(), o.end(), [&](const auto& p) { return p.first == name; }), o.end());
}

// The text up to the first "/" is the base name; each part after it is name=value.
std::string parse(const std::string& shader, option_list& o) {
    const size_t slash = shader.find('/');
    if (slash == std::string::npos) return shader;
    size_t pos = slash + 1;
    // For "deffer_x/use_aref/mode=2" the base is "deffer_x" and the options are use_aref=1 and
    // mode=2. Empty parts, as in "a//b", are skipped, and a repeated option keeps its first value
    // because of add.
    while (pos <= shader.size()) {
        size_t end = shader.find('/', pos);
        if (end == std::string::npos) end = shader.size();
        const std::string part = shader.substr(pos, end - pos);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (eq == std::string::npos)
                add(o, part, "1");
            else
                add(o, part.substr(0, eq), part.substr(eq + 1));
        }
        pos = end + 1;
    }
    return shader.substr(0, slash);
}

bool finish(const std::string& base, option_list o, const std::string& textures, char* key,
            char* out_textures) {
    // Sorting makes the key independent of the order in which options were written or added, so
    // "a/x/y" and "a/y/x" give the same key. The list is taken by value, which leaves the caller's
    // order alone.
    std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) {
        return crc32(a.first.data(), a.first.size()) < crc32(b.first.data(), b.first.size());
    });
    std::string k = base;
    for (const auto& p : o)
        k += "/" + p.first + "=" + p.second;
    // The limit counts the terminating zero: 259 characters fit, 260 do not. On refusal both
    // outputs become empty strings, so no half-written pair is left behind.
    if (k.size() >= shader_key_capacity || textures.size() >= shader_key_capacity) {
        log_printf("! [render] shader key too long, refused: [%.200s...]",
                   k.size() >= shader_key_capacity ? k.c_str() : textures.c_str());
        key[0] = out_textures[0] = 0;
        return false;
    }
    std::memcpy(key, k.c_str(), k.size() + 1);
    std::memcpy(out_textures, textures.c_str(), textures.size() + 1);
    return true;
}

// The lookup uses the full name, with its options and any "%s" still in place, and is done once: a
// replacement is not itself looked up again.
std::string substituted(const shader_key_context& c, const char* shader) {
    const char* s = c.substitutions ? c.substitutions->find(shader) : nullptr;
    return s ? s : shader;
}

} // namespace

bool material_shader_key(const shader_key_context& c, const char* shader_in, const char* texture_text,
                         const char* kind, char* key, char* textures) {
    std::string T = texture_text ? texture_text : "";
    lower(T);
    std::string S = shader_in ? shader_in : "";
    if (S == "geometry\\displace") S = "geometry\\default";
    S = substituted(c, S.c_str());
    // Names without "deffer" skip all the rules below: no options are parsed, no metadata is read,
    // and the whole texture text becomes t_base.
    if (!contains(S, "deffer"))
        return finish(S, {}, "t_base=" + T + "/t_envmap=$env/t_rgbnoise=noise", key, textures);

    // The object kind goes into the placeholder as plain text.
    const size_t ph = S.find("%s");
    // Must happen before the name tests below, since they look at the finished text: "deffer_%s"
    // with kind "model" has to match "deffer_model". Only the first "%s" is replaced.
    if (ph != std::string::npos) {
        const char* p = kind ? kind : (c.default_kind ? c.default_kind : "");
        S = S.substr(0, ph) + p + S.substr(ph + 2);
    }
    option_list o;
    const std::string base = parse(S, o);

    const bool lightmap = contains(T, ",");
    // For "wall*2,lmap#1", B is "wall*2", the metadata lookup uses "wall", and hemi is "lmap#1".
    // With no comma or asterisk the text is taken whole.
    const std::string B = T.substr(0, T.find(','));
    const std::string lookup = B.substr(0, B.find('*'));
    const bool explicit_string = contains(T, "t_base=");
    const size_t lm = T.find("lmap");
    // Without "lmap" after the "," there is no lightmap to name.
    const bool has_lmap = lightmap && lm != std::string::npos;
    const std::string hemi = has_lmap ? T.substr(lm) : std::string();

    const texture_metadata* meta = c.metadata ? c.metadata->find(lookup.c_str()) : nullptr;
    std::string bump, detail;
    bool has_bump = false, has_detail = false, parallax = false, displacement = false;
    if (meta) {
        bump = trim(meta->bump_name.c_str());
        detail = trim(meta->detail_name.c_str());
        has_bump = !bump.empty();
        has_detail = !detail.empty();
        if (has_bump) {
            const texture_metadata* bm = c.metadata->find(bump.c_str());
            // The bump texture stays in use without its metadata; parallax and displacement remain
            // off.
            if (!bm) {
                log_printf("!!A Cannot find bump texture [%s] for base texture [%s]!", bump.c_str(),
                           B.c_str());
            } else if (contains(S, "terrain") || contains(S, "level")) {
                parallax = true;
            } else {
                // Mode 1 means parallax and mode 3 displacement, whatever the device. Mode 2 is
                // displacement with tessellation on and falls back to parallax with it off. Other
                // values give neither.
                const uint32_t d = bm->displacement();
                parallax = d == 1 || (d == 2 && !c.tessellation);
                displacement = (d == 2 && c.tessellation) || d == 3;
            }
        }
    }

    std::string tex;
    if (contains(S, "terrain")) {
        if (!meta || meta->type() != texture_metadata::type_diffuse_terrain)
            log_printf("!!A Terrain texture '%s' must be 'DIFFUSE TERRAIN' type.", B.c_str());
        // In terrain metadata the bump name fills the t_detail slot, while the detail name is a
        // comma-separated list, split below.
        tex = "t_base=" + B + "/t_detail=" + bump;
        if (has_lmap) {
            add(o, "use_lmao");
            tex += "/t_hemi=" + hemi;
        }
        std::vector<std::string> details;
        size_t pos = 0;
        while (pos < detail.size()) {
            size_t comma = detail.find(',', pos);
            if (comma == std::string::npos) comma = detail.size();
            details.push_back(detail.substr(pos, comma - pos));
            pos = comma + 1;
        }
        // A wrong count is only reported; the string is still built from the names found.
        if (details.size() != 4)
            log_printf("!!A Terrain texture '%s' must have 4 detail textures.", B.c_str());
        for (size_t j = 0; j < details.size(); ++j) {
            const std::string n = std::to_string(j);
            // One name serves two slots: "grass" at index 0 gives "/t_d0=grass/t_n0=grass#nm".
            tex += "/t_d" + n + "=" + details[j] + "/t_n" + n + "=" + details[j] + "#nm";
        }
    } else {
        // The switches are settled before any option or texture is written, so that use_bumpmap,
        // use_detail and use_lmao appear together with t_bump, t_detail and t_hemi.
        bool lmap_on = has_lmap;
        if (contains(S, "deffer_wmark") || contains(S, "deffer_fwd") || contains(S, "deffer_distort"))
            has_bump = has_detail = lmap_on = false;
        if (has(o, "skin_shader")) lmap_on = parallax = false;
        if (has_bump && has(o, "use_selflight")) has_bump = false;
        // Comes after the last place that can turn bump off, as the option has no meaning without
        // a bump texture.
        if (!has_bump) remove(o, "env_from_bump");
        tex = "t_base=" + B + "/t_envmap=$env";
        if (has_bump) {
            add(o, "use_bumpmap");
            tex += "/t_bump=" + bump;
        }
        if (has_detail) {
            add(o, "use_detail");
            tex += "/t_detail=" + detail;
        }
        if (lmap_on) {
            add(o, "use_lmao");
            tex += "/t_hemi=" + hemi;
        }
        // Models lose the plant animation options here, before the animated test below, so that
        // test is false for them.
        if (contains(S, "deffer_model") || contains(S, "deffer_xmodel"))
            for (const char* a : {"bush_anime", "tree_anime", "tree_anime_weak", "grass_anime"})
                remove(o, a);
        if (has_bump) {
            const bool animated = has(o, "bush_anime") || has(o, "tree_anime") || has(o, "tree_anime_weak") ||
                                  has(o, "grass_anime");
            // Animated surfaces with use_aref get neither parallax nor displacement, even where
            // the metadata asks for them.
            if (has(o, "use_aref") && animated) {
                add(o, "no_parr");
                add(o, "no_displ");
            } else {
                if (!parallax) add(o, "no_parr");
                if (!displacement) add(o, "no_displ");
            }
        }
        // Text that already holds "t_base=" is a finished texture string and replaces the one
        // built above; the options chosen so far stay.
        if (explicit_string) tex = T;
    }
    // Once no_tess is present, no_displ is dropped, leaving one key for the combination. Level
    // geometry then loses both options.
    if (has(o, "no_tess") && has(o, "no_displ")) remove(o, "no_displ");
    if (contains(base, "deffer_level")) {
        remove(o, "no_displ");
        remove(o, "no_tess");
    }
    return finish(base, o, tex, key, textures);
}

// Unlike the material rules, the texture name is used as given: not lowercased, and not cut at a
// comma or asterisk.
bool surface_shader_key(const shader_key_context& c, const char* shader_in, const char* texture, char* key,
                        char* textures) {
    const std::string S = substituted(c, shader_in ? shader_in : "");
    const std::string X = texture ? texture : "";
    option_list o;
    const std::string base = parse(S, o);
    std::string tex = "t_base=" + X;
    const texture_metadata* meta = c.metadata ? c.metadata->find(X.c_str()) : nullptr;
    // Without metadata the options from the name pass through unchecked, including the aux ones.
    if (!meta) return finish(base, o, tex, key, textures);
    const std::string bump = trim(meta->bump_name.c_str()), detail = trim(meta->detail_name.c_str());
    const bool particle = contains(base, "deffer_particle");
    if (particle && !bump.empty()) {
        add(o, "use_bumpmap");
        tex += "/t_bump=" + bump;
    }
    // The test reads the full name because mode_distort counts only with the value 2, which the
    // option name alone would not show.
    if (!particle && (contains(S, "pfx_smoke") || contains(S, "mode_distort=2"))) {
        if (!detail.empty()) {
            add(o, "use_detail");
            tex += "/t_detail=" + detail;
        } else {
            log_printf("!!A shader %s(tex:%s) needs detail texture attached", S.c_str(), X.c_str());
            // Both options go when there is no detail texture to bind, so the key does not ask for
            // one.
            remove(o, "pfx_smoke");
            remove(o, "mode_distort");
        }
    }
    const struct {
        const char* option;
        const str_shared* name;
        const char* slot;
    } aux[2] = {{"use_aux0_tex", &meta->aux0_name, "/t_aux0="},
                {"use_aux1_tex", &meta->aux1_name, "/t_aux1="}};
    for (const auto& a : aux) {
        if (!has(o, a.option)) continue;
        const char* n = a.name->c_str() ? a.name->c_str() : "";
        // An aux option survives only if its texture is named and has metadata of its own. The
        // table pointer needs no test, since meta was found through it.
        if (n[0] && c.metadata->find(n)) {
            tex += std::string(a.slot) + n;
        } else {
            remove(o, a.option);
            log_printf("!!A shader %s(tex:%s): missing texture", S.c_str(), n);
        }
    }
    return finish(base, o, tex, key, textures);
}

namespace {
bool merge_archive(shader_substitutions& s, archive_stream& ar) {
    ref_ptr<archive_array> a = ar.open_array(0, "render_subst_all", "rec_%04d");
    if (!a) {
        log_printf("! render_subst_all: no array \"render_subst_all\"");
        return false;
    }
    bool ok = true;
    // A name given twice keeps the later value.
    while (archive_stream* e = a->next()) {
        str_shared name, value;
        const bool read = e->read_stringz(0, "name", name) && e->read_stringz(0, "value", value);
        // A bad record is skipped and the rest are still merged, so a false result can leave the
        // table partly or almost fully updated.
        if (!read || name.empty()) {
            ok = false;
            continue;
        }
        s.set(name.c_str(), value.c_str() ? value.c_str() : "");
    }
    return ok && !ar.failed();
}
} // namespace

bool shader_substitutions::load_bytes(const uint8_t* bytes, uint32_t size) {
    // The reader takes a signed 32-bit size, so anything above 0x7FFFFFFF is refused before the
    // cast could turn it negative.
    if (!bytes || !size || size > 0x7FFFFFFF) return false;
    ref_ptr<memory_reader> r(memory_reader::create_view(bytes, int32_t(size)));
    ref_ptr<archive_stream> ar = r ? archive_open(r) : ref_ptr<archive_stream>();
    if (!ar) {
        log_printf("! render_subst_all: damaged");
        return false;
    }
    ar->mute_failures();
    return merge_archive(*this, *ar);
}

bool shader_substitutions::load() {
    ref_ptr<archive_stream> ar = typed_data_open("render_subst_all");
    if (!ar) return false;
    ar->mute_failures();
    return merge_archive(*this, *ar);
}
