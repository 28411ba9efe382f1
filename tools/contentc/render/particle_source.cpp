/*
 * Turns particle source texts into the bytes of one particle library. Each text is split into
 * tokens and its top-level statements fill records in a shared particle_file_library, which is
 * then saved through an archive writer into memory. Keys are looked up in maps from key name to
 * setter; a setter checks the values and writes straight into the record through a pointer, so the
 * target must outlive its map. The first error stops the whole compile, with its message passed up
 * through the error object or the reason string.
 */
#include "tools/contentc/render/particle_source.h"

#include <cstring>
#include <functional>
#include <map>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/statement_reader.h"
#include "tools/contentc/text_archive.h"
#include "urender/particles/particle_action.h"
#include "urender/particles/particle_file_library.h"

namespace content {
namespace {

// The values of a statement after its key, up to the line end or a closing brace.
struct values {
    std::vector<token> words;
    int line = 0;
    // False as soon as one value is quoted or not a number, with `out` then holding only the
    // values before it. A word that parse_number refuses gets a second try as an integer. An empty
    // statement gives true and an empty list, so callers must check the count themselves.
    bool numbers(std::vector<float>& out) const {
        out.clear();
        for (const token& t : words) {
            double v = 0;
            int64_t i = 0;
            if (t.kind != token::word) return false;
            if (parse_number(t.value, v))
                out.push_back(float(v));
            else if (parse_integer(t.value, i))
                out.push_back(float(i));
            else
                return false;
        }
        return true;
    }
};

// Takes the line break but leaves a closing brace in the stream, because the block's own loop must
// see that brace to end. This lets the last key of a block share its line with the "}". Finding no
// values is not an error here; the setter judges the count.
bool read_values(token_stream& ts, values& v) {
    v.words.clear();
    v.line = ts.line();
    while (!ts.at_end() && !is_punct(ts.peek(), "\n") && !is_punct(ts.peek(), "}"))
        v.words.push_back(ts.next());
    if (is_punct(ts.peek(), "\n")) ts.next();
    return true;
}

bool fail(token_stream& ts, error& err, int line, const std::string& m) {
    return ts.fail_at(err, line, m);
}

using setter = std::function<bool(const values&, std::string&)>;

// One numeric key: n numbers into `out`.
setter nums(float* out, uint32_t n) {
    // The count is checked before the first write, so a refused statement leaves the target as it
    // was. For n above 1, `out` points at the first of n floats that must lie side by side, as in
    // nums(&p.acceleration.x, 3). In the return, the comma stores the message and then yields
    // false.
    return [out, n](const values& v, std::string& why) {
        std::vector<float> f;
        if (!v.numbers(f) || f.size() != n) return why = "takes " + std::to_string(n) + " numbers", false;
        for (uint32_t i = 0; i < n; ++i)
            out[i] = f[i];
        return true;
    };
}
setter uint(uint32_t* out, uint32_t max) {
    return [out, max](const values& v, std::string& why) {
        int64_t i = 0;
        // The sign is tested before the cast to uint64_t; a negative number would otherwise turn
        // into a huge one. Comparing in 64 bits lets `max` be as large as 0xFFFFFFFF.
        if (v.words.size() != 1 || !parse_integer(v.words[0].value, i) || i < 0 || uint64_t(i) > max)
            return why = "takes an integer from 0 to " + std::to_string(max), false;
        *out = uint32_t(i);
        return true;
    };
}
setter text(str_shared* out) {
    return [out](const values& v, std::string& why) {
        if (v.words.size() != 1 || v.words[0].kind != token::text) return why = "takes a quoted text", false;
        *out = str_shared(v.words[0].value.c_str());
        return true;
    };
}
// Seconds in the source, milliseconds in the record.
setter seconds(uint32_t* out) {
    return [out](const values& v, std::string& why) {
        std::vector<float> f;
        // The half rounds to the nearest millisecond instead of cutting off. 0.29 is stored as a
        // float slightly below 0.29, so the product is just under 290; adding 0.5 and truncating
        // gives 290, where truncation alone would give 289.
        if (!v.numbers(f) || f.size() != 1 || f[0] < 0) return why = "takes seconds", false;
        *out = uint32_t(double(f[0]) * 1000.0 + 0.5);
        return true;
    };
}
// Changes only the bits of `mask`, since many keys share one flags word. Keys can therefore come
// in any order, and a 0 clears a bit that was set before.
setter bit(uint32_t* word, uint32_t mask) {
    return [word, mask](const values& v, std::string& why) {
        int64_t i = 0;
        if (v.words.size() != 1 || !parse_integer(v.words[0].value, i) || i < 0 || i > 1)
            return why = "takes 0 or 1", false;
        *word = i ? (*word | mask) : (*word & ~mask);
        return true;
    };
}
// `mask` is the unshifted width of the field and also its largest value. With shift 4 and mask 7,
// the value 5 first clears 0x70 and then sets 0x50, leaving the other bits alone.
setter field(uint32_t* word, uint32_t shift, uint32_t mask) {
    return [word, shift, mask](const values& v, std::string& why) {
        int64_t i = 0;
        if (v.words.size() != 1 || !parse_integer(v.words[0].value, i) || i < 0 || uint64_t(i) > mask)
            return why = "takes an integer from 0 to " + std::to_string(mask), false;
        *word = (*word & ~(mask << shift)) | (uint32_t(i) << shift);
        return true;
    };
}
setter flag(bool* out) {
    return [out](const values& v, std::string& why) {
        int64_t i = 0;
        if (v.words.size() != 1 || !parse_integer(v.words[0].value, i) || i < 0 || i > 1)
            return why = "takes 0 or 1", false;
        *out = i != 0;
        return true;
    };
}

// The setters point into `p`, so what a source leaves out keeps the value the preset already had.
std::map<std::string, setter> preset_keys(physx_particle_preset& p) {
    return {{"damping", nums(&p.damping, 1)},
            {"friction", nums(&p.friction, 1)},
            {"friction_static", nums(&p.friction_static, 1)},
            {"restitution", nums(&p.restitution, 1)},
            {"self_collided", flag(&p.self_collided)},
            {"apply_physx_gravity", flag(&p.apply_physx_gravity)},
            {"correct_moving", flag(&p.correct_moving)},
            {"stiffness", nums(&p.stiffness, 1)},
            {"viscosity", nums(&p.viscosity, 1)},
            {"density", nums(&p.density, 1)},
            {"acceleration", nums(&p.acceleration.x, 3)},
            {"rbody_coll_distance", nums(&p.rbody_coll_distance, 1)},
            {"particle_size", nums(&p.particle_size, 1)}};
}

// `max`, `sprite`, `mn` and `mx` are the caller's locals, because these values are gathered first
// and moved into the record in another form at the end of the block. They and `e` must stay alive
// as long as the returned map is used.
std::map<std::string, setter> effect_keys(particle_system_desc& e, uint32_t& max, uint32_t& sprite, vec3f& mn,
                                          vec3f& mx) {
    std::map<std::string, setter> k = {
        {"initial_radius", nums(&e.initial_radius, 1)},
        {"time_limit", seconds(&e.time_limit)},
        {"max_particles", uint(&max, 0xFFFF)},
        {"warmup_time", uint(&e.warmup_time, 0xFFFFFFFFu)},
        {"ext_shader_param", nums(&e.shader_param, 1)},
        {"particles_life_time", seconds(&e.particle_life_time)},
        {"particle_max_size", nums(&e.particle_max_size, 1)},
        {"fl_force_aabb", bit(&e.flags, particle_system_force_aabb)},
        {"force_aabb_mn", nums(&mn.x, 3)},
        {"force_aabb_mx", nums(&mx.x, 3)},
        {"rate_anim", text(&e.rate_anim_name)},
        {"fl_physx_enabled", bit(&e.flags, particle_system_physics)},
        {"fl_physx_anim_enabled", bit(&e.flags, particle_system_physics_anim)},
        {"physx_type", field(&e.flags, particle_system_preset_shift, 7)},
        {"fl_sort", field(&e.flags, particle_system_sort_shift, 7)},
        {"fl_velocity_scale", field(&e.flags, 0, 3)},
        {"fl_align_type", field(&e.flags, particle_system_align_shift, 7)},
        {"fl_adjust_by_aspect", bit(&e.flags, particle_system_adjust_by_aspect)},
        {"texture_name", text(&e.texture_name)},
        {"shader_name", text(&e.shader_name)},
        {"fl_uv_flip_u", bit(&e.flags, particle_system_uv_flip_u)},
        {"fl_uv_flip_v", bit(&e.flags, particle_system_uv_flip_v)},
        {"frame_size", nums(&e.frame_size.x, 2)},
        {"frame_speed", nums(&e.frame_speed, 1)},
        {"velocity_scale", nums(&e.velocity_scale.x, 3)},
        {"fl_still_rot_local", bit(&e.flags, particle_system_still_rot_local)},
        {"still_rotation", nums(&e.still_rotation.pitch, 2)},
        {"color_scale", nums(&e.color_scale, 1)},
        {"fl_use_parent_color", bit(&e.flags, particle_system_parent_color)},
        {"motion_factor", nums(&e.motion_factor.x, 3)},
    };
    // The position in this list is the bit number in the sprite flags: fl_framed is bit 0 (1) and
    // fl_random_start_frame is bit 4 (16). Reordering the names would change the meaning of the
    // written flags.
    static const char* const sprite_keys[5] = {"fl_framed", "fl_animated", "fl_random_frame",
                                               "fl_random_playback", "fl_random_start_frame"};
    for (uint32_t i = 0; i < 5; ++i)
        k[sprite_keys[i]] = bit(&sprite, 1u << i);
    // The range is checked before the value is narrowed to a byte.
    k["frame_wcount_p2"] = [&e](const values& v, std::string& why) {
        int64_t i = 0;
        if (v.words.size() != 1 || !parse_integer(v.words[0].value, i) || i < 0 || i > 7)
            return why = "takes 0 to 7", false;
        e.frame_columns_p2 = uint8_t(i);
        return true;
    };
    k["frame_count"] = [&e](const values& v, std::string& why) {
        int64_t i = 0;
        if (v.words.size() != 1 || !parse_integer(v.words[0].value, i) || i < 0 || i > 0xFFFF)
            return why = "takes 0 to 65535", false;
        e.frame_count = uint16_t(i);
        return true;
    };
    // The list is cleared first, so a second frame_num line replaces the first instead of adding
    // to it, and a line without values empties it. A frame of 258 is 0x0102, which has row 1 in
    // its high byte.
    k["frame_num"] = [&e](const values& v, std::string& why) {
        e.frames.clear();
        for (const token& t : v.words) {
            int64_t i = 0;
            if (!parse_integer(t.value, i) || i < 0 || i > 0xFFFF || !e.frames.push_back(uint16_t(i)))
                return why = "takes frames 0 to 0xFFFF (row in the high byte)", false;
        }
        return true;
    };
    return k;
}

// "action <type> key values... key values..." into the list's editor actions.
bool read_action(token_stream& ts, particle_action_list& list, error& err) {
    // Kept from the start, so that all errors of the action name the line on which it begins.
    const int line = ts.line();
    ts.next();
    if (ts.peek().kind != token::word) return fail(ts, err, line, "action needs a type name");
    const std::string type = ts.next().value;
    const int32_t code = particle_action_code(type.c_str());
    if (code < 0) return fail(ts, err, line, "'" + type + "' names no action type");
    particle_action* a = create_action(uint32_t(code));
    // A type can have a code and still have no object to hold it; the two cases get different
    // messages.
    if (!a) return fail(ts, err, line, "the action '" + type + "' cannot be written yet");
    // Only an action the list refused is deleted here. Once added it belongs to the list, so the
    // error returns further down must not free it.
    if (!list.add_editor_action(a)) {
        delete a;
        return fail(ts, err, line, "out of memory");
    }
    while (!ts.at_end() && !is_punct(ts.peek(), "\n") && !is_punct(ts.peek(), "}")) {
        if (ts.peek().kind != token::word) return fail(ts, err, line, "expected a key of '" + type + "'");
        const std::string key = ts.next().value;
        // The kind of the value picks the call: one quoted text goes to set_text_param, numbers go
        // to set_param.
        if (ts.peek().kind == token::text) {
            const std::string text = ts.next().value;
            if (!a->set_text_param(key.c_str(), text.c_str()))
                return fail(ts, err, line, "'" + key + "' is no name key of '" + type + "'");
            continue;
        }
        float v[4];
        uint32_t n = 0;
        double d = 0;
        // Takes as many numbers as follow, up to four, and stops at the next key because that does
        // not parse as a number. A fifth number would be read as a key. Only the first n entries
        // of `v` are set, which is why n is passed along.
        while (n < 4 && ts.peek().kind == token::word && parse_number(ts.peek().value, d)) {
            v[n++] = float(d);
            ts.next();
        }
        // Handled here and not by set_param, since it is the action's own switch and not a
        // parameter of its type. Any number other than 0 turns the action on.
        if (key == "enabled" && n == 1) {
            a->set_enabled(v[0] != 0.0f);
            continue;
        }
        if (!a->set_param(key.c_str(), v, n))
            return fail(ts, err, line, "'" + key + "' is no key of '" + type + "' or has no value");
    }
    if (is_punct(ts.peek(), "\n")) ts.next();
    return true;
}

// The block readers expect the "{" to be taken already and take the matching "}" themselves.
bool open_block(token_stream& ts, error& err) {
    if (!take_punct(ts, "{")) return ts.fail(err, "expected {");
    return true;
}

bool read_effect(token_stream& ts, particle_system_desc& e, error& err) {
    // `max` starts from the record's present value, so an effect without max_particles keeps it.
    // The sprite bits and the box corners start at zero and are written back as zero when their
    // keys are absent.
    uint32_t max = e.max_particles, sprite = 0;
    vec3f mn{0, 0, 0}, mx{0, 0, 0};
    std::map<std::string, setter> keys = effect_keys(e, max, sprite, mn, mx);
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "the effect '" + std::string(e.name.c_str()) + "' has no }");
        // Tested before the key lookup, because actions may stand between the keys in any order
        // and are read by their own rules.
        if (is_word(ts.peek(), "action")) {
            if (!read_action(ts, e, err)) return false;
            continue;
        }
        // A copy, not a reference: read_values moves the stream on to the next line, and the error
        // must still name the line of the key.
        const token key = ts.next();
        auto it = keys.find(key.value);
        if (key.kind != token::word || it == keys.end())
            return fail(ts, err, key.line, "'" + key.value + "' is no effect key");
        values v;
        read_values(ts, v);
        std::string why;
        if (!it->second(v, why)) return fail(ts, err, key.line, key.value + " " + why);
    }
    // Reached only when the whole block was read. `sprite` has five bits, at most 31, so the cast
    // to a byte loses nothing.
    e.max_particles = max;
    e.sprite_flags = uint8_t(sprite);
    e.forced_min = {mn.x, mn.y, mn.z, 0.0f};
    e.forced_max = {mx.x, mx.y, mx.z, 0.0f};
    return true;
}

// Actions go into the modifier's list through the same read_action that effects use.
bool read_modifier(token_stream& ts, particle_modifier_record& m, error& err) {
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (!is_word(ts.peek(), "action")) return ts.fail(err, "a modifier holds actions only");
        if (!read_action(ts, m, err)) return false;
    }
}

bool read_item(token_stream& ts, particle_effect_desc& s, error& err) {
    const int line = ts.line();
    ts.next();
    // Filled as a local and appended only after the whole line was read, so a faulty item never
    // enters the system's list.
    particle_effect_item_desc it;
    std::string effect;
    if (!read_name(ts, effect, err, "the item's effect name")) return false;
    it.system = str_shared(effect.c_str());
    // Built anew for each item, since the setters point into this item's local record.
    std::map<std::string, setter> keys = {
        {"probability", nums(&it.probability, 1)},
        {"timetable_1", seconds(&it.timetable_1)},
        {"timetable_2", seconds(&it.timetable_2)},
        {"freeze_time_1", seconds(&it.freeze_time_1)},
        {"freeze_time_2", seconds(&it.freeze_time_2)},
        {"on_playing_effect_name", text(&it.on_playing)},
        {"on_birth_effect_name", text(&it.on_birth)},
        {"on_death_effect_name", text(&it.on_death)},
        {"flags", uint(&it.flags, 0x7F)},
    };
    while (!ts.at_end() && !is_punct(ts.peek(), "\n") && !is_punct(ts.peek(), "}")) {
        const token key = ts.next();
        auto k = keys.find(key.value);
        if (key.kind != token::word || k == keys.end())
            return fail(ts, err, line, "'" + key.value + "' is no item key");
        values v;
        v.line = line;
        // Takes a single value, not the rest of the line as read_values does, because the next key
        // follows on the same line. "timetable_1 0.5 timetable_2 2" gives 500 and 2000
        // milliseconds. A key at the end of the line has no value, and its setter refuses the
        // empty list.
        if (ts.peek().kind == token::word || ts.peek().kind == token::text) v.words.push_back(ts.next());
        std::string why;
        if (!k->second(v, why)) return fail(ts, err, line, key.value + " " + why);
    }
    if (is_punct(ts.peek(), "\n")) ts.next();
    if (!s.items.push_back(it)) return fail(ts, err, line, "out of memory");
    return true;
}

bool read_system(token_stream& ts, particle_effect_desc& s, error& err) {
    // The source's time_limit lands in the record's `duration`, in milliseconds.
    std::map<std::string, setter> keys = {{"time_limit", seconds(&s.duration)},
                                          {"flags", uint(&s.flags, 0xFFFFFFFFu)},
                                          {"physx_alias", text(&s.alternative_name)}};
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (ts.at_end()) return ts.fail(err, "the system has no }");
        if (is_word(ts.peek(), "item")) {
            if (!read_item(ts, s, err)) return false;
            continue;
        }
        const token key = ts.next();
        auto it = keys.find(key.value);
        if (key.kind != token::word || it == keys.end())
            return fail(ts, err, key.line, "'" + key.value + "' is no system key");
        values v;
        read_values(ts, v);
        std::string why;
        if (!it->second(v, why)) return fail(ts, err, key.line, key.value + " " + why);
    }
}

// Adds to a library that may already hold records from earlier texts, so a name defined in two
// files is caught as a duplicate too.
bool compile_one(const std::string& text, const std::string& file, particle_file_library& lib, error& err) {
    token_stream ts;
    if (!ts.tokenize(text, file, err)) return false;
    for (;;) {
        skip_lines(ts);
        if (ts.at_end()) return true;
        const token kw = ts.next();
        std::string name;
        if (kw.kind != token::word) return ts.fail(err, "expected preset, effect, modifier or system");
        if (!read_name(ts, name, err, "a name")) return false;
        const str_shared n(name.c_str());
        if (kw.value == "preset") {
            // 6 stands for "not found": the valid types are 0 to 5, and the name must match one of
            // theirs exactly.
            uint32_t type = 6;
            for (uint32_t t = 0; t < 6; ++t)
                if (name == physx_type_name(t)) type = t;
            if (type == 6) return fail(ts, err, kw.line, "'" + name + "' is no physics particle type");
            std::map<std::string, setter> keys = preset_keys(lib.preset(uint8_t(type)));
            // A preset has no braces and ends with its line. Its line break stays in the stream
            // and is passed over by skip_lines on the next round.
            while (!ts.at_end() && !is_punct(ts.peek(), "\n")) {
                const token key = ts.next();
                auto it = keys.find(key.value);
                if (it == keys.end()) return fail(ts, err, kw.line, "'" + key.value + "' is no preset key");
                values v;
                v.line = kw.line;
                double d = 0;
                // Several keys share the line, so the values of a key end at the first word that
                // is not a number. "damping 0.5 acceleration 0 -9.8 0" gives one value to the
                // first key and three to the second; the setter checks the counts.
                while (ts.peek().kind == token::word && parse_number(ts.peek().value, d))
                    v.words.push_back(ts.next());
                std::string why;
                if (!it->second(v, why)) return fail(ts, err, kw.line, key.value + " " + why);
            }
            continue;
        }
        if (!open_block(ts, err)) return false;
        if (kw.value == "effect") {
            if (lib.find_effect(n))
                return fail(ts, err, kw.line, "the effect '" + name + "' is defined twice");
            // The source's words and the library's types are crossed: an "effect" is a
            // particle_system_desc made by add_system but looked up by find_effect, while a
            // "system" is a particle_effect_desc made by add_effect and looked up by find_system.
            particle_system_desc* e = lib.add_system(n);
            // A null record means out of memory and needs its message here; otherwise read_effect
            // has already filled `err`, and overwriting it would hide the real reason.
            if (!e || !read_effect(ts, *e, err)) return e ? false : ts.fail(err, "out of memory");
        } else if (kw.value == "modifier") {
            if (lib.find_modifier(n))
                return fail(ts, err, kw.line, "the modifier '" + name + "' is defined twice");
            particle_modifier_record* m = lib.add_modifier(n);
            if (!m || !read_modifier(ts, *m, err)) return m ? false : ts.fail(err, "out of memory");
        } else if (kw.value == "system") {
            if (lib.find_system(n))
                return fail(ts, err, kw.line, "the system '" + name + "' is defined twice");
            particle_effect_desc* s = lib.add_effect(n);
            if (!s || !read_system(ts, *s, err)) return s ? false : ts.fail(err, "out of memory");
        } else {
            return fail(ts, err, kw.line, "expected preset, effect, modifier or system");
        }
    }
}

} // namespace

// `sources` runs parallel to `texts` and needs at least as many entries, as sources[i] names the
// file in the errors of texts[i]. On failure `why` is set and `bytes` stays untouched.
bool compile_particle_library(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                              bool keyed, uint16_t version, std::vector<uint8_t>& bytes, std::string& why) {
    particle_file_library lib;
    for (size_t i = 0; i < texts.size(); ++i) {
        error err;
        if (!compile_one(texts[i], sources[i], lib, err)) return why = err.text(), false;
    }
    storage_ref storage(memory_writer::create());
    if (!storage) return why = "out of memory", false;
    {
        // The inner block releases this reference to the writer before the bytes are read from the
        // storage.
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return why = "out of memory", false;
        lib.save(*w, version);
        w->finish();
        // Asked after both save and finish, so one test covers a failure in either; the save
        // call's outcome is not looked at on its own.
        if (w->failed()) return why = "out of memory while writing", false;
    }
    // Copied out, because the storage is held only by a local reference that ends with this
    // function.
    bytes.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return true;
}

} // namespace content
