/*
 * Turns motion text into finished motion bytes in three stages. Each block is parsed into a
 * motion_text, whose motion_desc is filled statement by statement while names that need a skeleton
 * are kept aside as text. The bind step then resolves those names against the matching skeleton,
 * puts the bones in index order and gives locators their parent tracks. Last, the engine's
 * motion_write serializes the description. Parsing never looks at the skeletons, so an unknown
 * bone or parent shows up only in bind, where errors are built from the line numbers saved during
 * parsing.
 */
#include "tools/contentc/animation/motion_source.h"

#include <algorithm>

#include "animation/data/motion_writer.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// The place fixes how many numbers make up one value: 4 for a rotation, 3 for a vector, 1 for a
// parent id.
enum track_place { place_rotation, place_vector, place_parent };

// <kind> [rate r] [hemisphere] [{ keys }]
bool read_track(token_stream& ts, track_place place, motion_track_desc& t, error& err) {
    // Kinds 1, 4, 5 and 6 are keyed, 2 and 3 constant, and 7 is the identity. A kind is never 0
    // here, which lets the locator code use 0 to mean that no track was read.
    int64_t kind = 0;
    if (!read_integer(ts, kind, 1, 7, err, "a track")) return false;
    t.kind = uint8_t(kind);
    const int comps = place == place_rotation ? 4 : (place == place_vector ? 3 : 1);
    t.comps = uint8_t(comps);
    // The two options may come in either order. The first token that is neither ends the loop and
    // is left for the brace check below.
    for (;;) {
        if (take_word(ts, "rate")) {
            if (!read_numbers(ts, &t.rate, 1, err, "rate")) return false;
        } else if (take_word(ts, "hemisphere")) {
            t.hemisphere = true;
        } else {
            break;
        }
    }
    const bool keyed = kind == 1 || kind == 4 || kind == 5 || kind == 6;
    const bool constant = kind == 2 || kind == 3;
    // Only the identity kind may go without a value block; an empty pair of braces is accepted for
    // it as well.
    if (!take_punct(ts, "{")) {
        if (keyed || constant) return ts.fail(err, "this track kind needs '{' and its values");
        return end_statement(ts, err);
    }
    // Keys need no separator. Line breaks are skipped before each one, so several keys can share a
    // line or the closing brace can follow the last value directly.
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the track");
        if (!keyed && !constant) return ts.fail(err, "an identity track holds no values");
        // Only keyed tracks fill the times. Values are stored flat, comps numbers per key, so a
        // rotation with two keys ends with 2 times and 8 values, and key i starts at values[4 *
        // i].
        if (keyed) {
            float time = 0;
            if (!read_numbers(ts, &time, 1, err, "a key's time")) return false;
            if (!take_punct(ts, ":")) return ts.fail(err, "expected ':' after the key's time");
            t.times.push_back(time);
        } else if (!t.values.empty()) {
            return ts.fail(err, "a constant track holds one value");
        }
        float v[4];
        if (!read_numbers(ts, v, comps, err, "a key")) return false;
        for (int i = 0; i < comps; ++i)
            t.values.push_back(v[i]);
    }
    if ((keyed || constant) && t.values.empty()) return ts.fail(err, "the track holds no values");
    return end_statement(ts, err);
}

// names, places and tracks are parallel arrays of n entries: the index found for a word picks both
// its value size and the track to fill. Tracks the text leaves out keep the state the caller gave
// them.
bool read_group(token_stream& ts, const char* const* names, const track_place* places,
                motion_track_desc* const* tracks, int n, error& err) {
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' and the tracks");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return end_statement(ts, err);
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the tracks");
        const token w = ts.next();
        int i = 0;
        // The bound is tested before the name, so names[n] is never read, and i == n afterwards
        // means nothing matched.
        while (i < n && w.value != names[i])
            ++i;
        // The word has already been consumed, so its own line is passed on rather than the
        // stream's current position.
        if (w.kind != token::word || i == n)
            return ts.fail_at(err, w.line, "unknown track '" + w.value + "'");
        if (!read_track(ts, places[i], *tracks[i], err)) return false;
    }
}

// Combines the words up to the first token that is not a word. Names and plain numbers can be
// mixed: "looped 0x100" gives the looped bits or-ed with 0x100. A flags statement replaces the
// value of an earlier one instead of adding to it.
bool read_flags(token_stream& ts, uint16_t& flags, error& err) {
    struct named {
        const char* word;
        uint32_t bits;
    };
    static const named words[] = {{"looped", motion_flag_looped},
                                  {"replaceable", motion_flag_replaceable},
                                  {"absolute", motion_flag_absolute},
                                  {"locked", 0x30},
                                  {"delta", motion_flag_delta},
                                  {"root", motion_flag_root},
                                  {"no_ik_rules", motion_flag_no_ik_rules}};
    uint32_t f = 0;
    while (ts.peek().kind == token::word) {
        const std::string w = ts.peek().value;
        int64_t v = 0;
        bool known = false;
        for (const named& n : words)
            if (w == n.word) {
                f |= n.bits;
                known = true;
            }
        // A number is tried only when no name matched, and must fit the 16 bits of the result.
        if (!known && parse_integer(w, v) && v >= 0 && v <= 0xFFFF) {
            f |= uint32_t(v);
            known = true;
        }
        if (!known) return ts.fail(err, "unknown flag '" + w + "'");
        // The word is only peeked at until it is known, so an unknown flag is reported while it is
        // still the next token.
        ts.next();
    }
    flags = uint16_t(f);
    return end_statement(ts, err);
}

// One parsed block before it meets its skeleton. bone_names runs parallel to d.bones and
// locator_parents to d.locators, so entries must be added to both sides together; bind pairs them
// by index.
struct motion_text {
    std::string path;
    int line = 0;
    std::string skeleton;
    uint32_t version = 15;
    motion_desc d;
    std::vector<std::pair<int, std::string>> bone_names; // line, name, in bones order of the text
    // Holds one of three things: an empty string if the locator has its own parents track, the
    // parent's name if one was written, or a newline followed by the locator's own name if neither
    // was.
    std::vector<std::string> locator_parents;            // "" when not named
};

// Reads one block from its opening word to its closing brace. Statements may come in any order, so
// whatever depends on the whole block is checked after the loop or in bind.
bool compile_one(token_stream& ts, motion_text& m, error& err) {
    m.line = ts.line();
    ts.next(); // "motion"
    std::string path;
    if (!read_name(ts, path, err, "the motion's folder and name")) return false;
    m.path = lowered_path(path);
    // The last backslash splits folder from name. For demo_npc\walk it is at 8, with text on both
    // sides; a cut at 0 would mean an empty folder, and one on the last character an empty name.
    const size_t cut = m.path.rfind('\\');
    if (cut == std::string::npos || cut == 0 || cut + 1 == m.path.size())
        return ts.fail_at(err, m.line, "a motion is named by its folder and name ('<folder>\\<name>')");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    motion_desc& d = m.d;
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the motion");
        const token key = ts.next();
        const int line = key.line;
        if (key.kind != token::word) return ts.fail_at(err, line, "expected a statement");
        const std::string& k = key.value;
        int64_t v = 0;
        if (k == "skeleton") {
            if (!read_name(ts, m.skeleton, err, "the skeleton's name") || !end_statement(ts, err))
                return false;
        } else if (k == "version") {
            if (!read_integer(ts, v, 1, 255, err, "version") || !end_statement(ts, err)) return false;
            m.version = uint32_t(v);
        } else if (k == "frames") {
            // The value is read as 64 bits, so the full unsigned 32-bit range fits without turning
            // negative before the cast.
            if (!read_integer(ts, v, 0, 0xFFFFFFFFll, err, "frames") || !end_statement(ts, err)) return false;
            d.frame_count = uint32_t(v);
        } else if (k == "flags") {
            if (!read_flags(ts, d.flags, err)) return false;
        } else if (k == "speed" || k == "accrue" || k == "falloff") {
            float* f = k == "speed" ? &d.speed : (k == "accrue" ? &d.accrue : &d.falloff);
            if (!read_numbers(ts, f, 1, err, k.c_str()) || !end_statement(ts, err)) return false;
        } else if (k == "phase") {
            int64_t a = 0, b = 0;
            if (!read_integer(ts, a, 0, 0xFFFF, err, "phase") ||
                !read_integer(ts, b, 0, 0xFFFF, err, "phase") || !end_statement(ts, err))
                return false;
            d.phase_start_frame = uint16_t(a);
            d.phase_end_frame = uint16_t(b);
        } else if (k == "bone") {
            std::string name;
            if (!read_name(ts, name, err, "the bone's name")) return false;
            motion_bone_desc b;
            static const char* const names[3] = {"rotation", "translation", "third"};
            static const track_place places[3] = {place_rotation, place_vector, place_vector};
            motion_track_desc* const tracks[3] = {&b.rotation, &b.translation, &b.third};
            if (!read_group(ts, names, places, tracks, 3, err)) return false;
            // Both lists grow only after the whole group has been read, which keeps them at the
            // same length and index.
            m.bone_names.emplace_back(line, name);
            d.bones.push_back(static_cast<motion_bone_desc&&>(b));
        } else if (k == "locator") {
            motion_locator_desc l;
            std::string name, parent;
            if (!read_name(ts, name, err, "the locator's name")) return false;
            l.name = name.c_str();
            for (;;) {
                if (take_word(ts, "parent")) {
                    if (!read_name(ts, parent, err, "the parent's name")) return false;
                } else if (take_word(ts, "disabled")) {
                    l.enabled = false;
                } else {
                    break;
                }
            }
            // Marks the parent track as not given. The mark is tested after the group is read and
            // again in bind, and no kind in the text can produce it.
            l.parent.kind = 0;
            static const char* const names[4] = {"rotation", "translation", "third", "parents"};
            static const track_place places[4] = {place_rotation, place_vector, place_vector, place_parent};
            motion_track_desc* const tracks[4] = {&l.rotation, &l.translation, &l.third, &l.parent};
            if (!read_group(ts, names, places, tracks, 4, err)) return false;
            // For a locator "loc_weapon", parent "hand_r" stores "hand_r", no parent stores a
            // newline and "loc_weapon", and a parents track stores the empty string, in which case
            // a parent name written as well is not used.
            m.locator_parents.push_back(l.parent.kind ? std::string()
                                                      : (parent.empty() ? "\n" + name : parent));
            d.locators.push_back(static_cast<motion_locator_desc&&>(l));
        } else if (k == "root") {
            static const char* const names[3] = {"rotation", "translation", "third"};
            static const track_place places[3] = {place_rotation, place_vector, place_vector};
            motion_track_desc* const tracks[3] = {&d.root_rotation, &d.root_translation, &d.root_third};
            // The root tracks live directly in the motion, not in a list, so a second group would
            // mix with the first. Even an empty group counts as given. The flag word "root" is
            // separate and does not set has_root.
            if (d.has_root) return ts.fail_at(err, line, "the root group is given twice");
            d.has_root = true;
            if (!read_group(ts, names, places, tracks, 3, err)) return false;
        } else if (k == "event") {
            motion_event e;
            std::string name;
            if (!read_name(ts, name, err, "the event's name") || !read_numbers(ts, &e.time, 1, err, "event"))
                return false;
            e.name = name.c_str();
            if (take_word(ts, "value")) {
                if (!read_integer(ts, v, 0, 0xFFFFFFFFll, err, "value")) return false;
                e.value = uint32_t(v);
            }
            if (!end_statement(ts, err)) return false;
            d.events.push_back(static_cast<motion_event&&>(e));
        } else if (k == "root_path") {
            // Reads exactly as many frames as the array holds; has_root_path is set only once all
            // of them are in.
            for (uint16_t& f : d.root_path_frames) {
                if (!read_integer(ts, v, 0, 0xFFFF, err, "root_path")) return false;
                f = uint16_t(v);
            }
            d.has_root_path = true;
            if (!end_statement(ts, err)) return false;
        } else if (k == "ik_rule") {
            attachment_ik_rule r;
            std::string chain;
            if (!read_name(ts, chain, err, "the IK chain's name")) return false;
            r.chain = chain.c_str();
            r.value_d = r.value_e = 0.0f;
            // Options come in any order and each may be left out. The first unknown word ends the
            // loop and is left to end_statement.
            for (;;) {
                std::string text;
                if (take_word(ts, "type")) {
                    if (!read_integer(ts, v, 0, 255, err, "type")) return false;
                    r.rule_type = uint8_t(v);
                } else if (take_word(ts, "frame")) {
                    if (!read_integer(ts, v, 0, 0xFFFFFFFFll, err, "frame")) return false;
                    r.frame = uint32_t(v);
                } else if (take_word(ts, "locator")) {
                    if (!read_name(ts, text, err, "the locator")) return false;
                    r.locator = text.c_str();
                } else if (take_word(ts, "name_c")) {
                    if (!read_name(ts, text, err, "name_c")) return false;
                    r.name_c = text.c_str();
                } else if (take_word(ts, "window")) {
                    if (!read_numbers(ts, r.window, 4, err, "window")) return false;
                } else if (take_word(ts, "d")) {
                    if (!read_numbers(ts, &r.value_d, 1, err, "d")) return false;
                } else if (take_word(ts, "e")) {
                    if (!read_numbers(ts, &r.value_e, 1, err, "e")) return false;
                } else if (take_word(ts, "f")) {
                    if (!read_numbers(ts, &r.value_f, 1, err, "f")) return false;
                } else if (take_word(ts, "a")) {
                    // Fills four floats starting at x, so this relies on the vector's components
                    // lying next to each other in memory; vector_b is filled the same way with
                    // three.
                    if (!read_numbers(ts, &r.vector_a.x, 4, err, "a")) return false;
                } else if (take_word(ts, "b")) {
                    if (!read_numbers(ts, &r.vector_b.x, 3, err, "b")) return false;
                } else {
                    break;
                }
            }
            if (!end_statement(ts, err)) return false;
            d.ik_rules.push_back(static_cast<attachment_ik_rule&&>(r));
        } else {
            return ts.fail_at(err, line, "unknown statement '" + k + "'");
        }
    }
    if (m.skeleton.empty())
        return ts.fail_at(err, m.line, "a motion names its skeleton ('skeleton \"<name>\"')");
    return true;
}

// The skeleton's order, count and CRC, the bones by index and the locators' parent tracks.
bool bind(motion_text& m, const std::vector<skeleton_source>& skeletons, const std::string& file,
          error& err) {
    // The token stream is gone by now, so the error is filled in by hand. Returning false lets
    // callers report and leave in one statement.
    auto fail = [&](int line, const std::string& msg) {
        err.file = file;
        err.line = line;
        err.message = msg;
        return false;
    };
    const skeleton_source* s = nullptr;
    // The search does not stop at a match, so with two skeletons of the same name the later one is
    // used.
    for (const skeleton_source& k : skeletons)
        if (k.name == m.skeleton) s = &k;
    if (!s) return fail(m.line, "no skeleton source names the skeleton '" + m.skeleton + "'");
    if (s->bones.size() > 128) return fail(m.line, "the skeleton '" + s->name + "' has more than 128 bones");
    motion_desc& d = m.d;
    d.bone_count = uint16_t(s->bones.size());
    d.bones_crc = s->bones_crc();
    std::vector<std::pair<int, size_t>> order;
    for (size_t i = 0; i < m.bone_names.size(); ++i) {
        const int b = s->bone_index(m.bone_names[i].second);
        if (b < 0)
            return fail(m.bone_names[i].first, "the skeleton has no bone '" + m.bone_names[i].second + "'");
        // Refusing repeats also makes the first member of each pair unique, so the sort below
        // depends on the bone index alone.
        for (const auto& o : order)
            if (o.first == b) return fail(m.bone_names[i].first, "the bone is animated twice");
        d.bones[i].bone = uint16_t(b);
        order.emplace_back(b, i);
    }
    // Each pair is the skeleton index and the position in the text. Bones written with indexes 5
    // and then 2 give (5,0) (2,1), sorted to (2,1) (5,0), so text entry 1 is moved out first.
    std::sort(order.begin(), order.end());
    u_vector<motion_bone_desc> sorted;
    for (const auto& o : order)
        sorted.push_back(static_cast<motion_bone_desc&&>(d.bones[o.second]));
    // The entries go through a second array because moving them within d.bones would overwrite
    // some not yet taken. From here on bone_names no longer lines up with d.bones.
    d.bones.free();
    for (motion_bone_desc& b : sorted)
        d.bones.push_back(static_cast<motion_bone_desc&&>(b));
    for (size_t i = 0; i < m.locator_parents.size(); ++i) {
        std::string p = m.locator_parents[i];
        motion_locator_desc& l = d.locators[i];
        if (!l.parent.kind) {
            if (!p.empty() && p[0] == '\n') {
                // Not named: the skeleton's locator of that name gives it.
                const std::string own = p.substr(1);
                p.clear();
                for (const skeleton_node& n : s->locators)
                    if (n.name == own) p = n.parent;
                // A parsed skeleton locator has a parent in every case, so an empty result means
                // the skeleton has no locator of this name.
                if (p.empty())
                    return fail(m.line,
                                "the locator '" + own + "' names no parent and the skeleton has none");
            }
            // The parent becomes a one-value constant track holding its node id. With 20 bones,
            // the skeleton's second locator has id 21 and is stored as 21.0, which a float holds
            // exactly.
            const int id = s->node_id(p);
            if (id < 0) return fail(m.line, "the skeleton has nothing named '" + p + "'");
            l.parent.kind = track_constant16;
            l.parent.comps = 1;
            l.parent.values.push_back(float(id));
        }
    }
    return true;
}

} // namespace

// Parses every block before binding any, so a syntax error anywhere yields no motions. Binding and
// writing then go one motion at a time and append to out, which may therefore already hold earlier
// motions when a later one fails.
bool compile_motions(const std::string& source, const std::string& file,
                     const std::vector<skeleton_source>& skeletons, uint32_t version,
                     std::vector<compiled_motion>& out, error& err) {
    std::vector<motion_text> texts;
    if (!compile_blocks(
            source, file, "motion", "a motion block ('motion \"<folder>\\<name>\" {')", "motion", texts, err,
            [](token_stream& ts, motion_text& m, error& e) { return compile_one(ts, m, e); },
            [](const motion_text& a, const motion_text& b) { return a.path == b.path; }))
        return false;
    for (motion_text& m : texts) {
        if (!bind(m, skeletons, file, err)) return false;
        m.d.version = version ? version : m.version;
        u_vector32<uint8_t> bytes;
        const char* why = nullptr;
        if (!motion_write(m.d, bytes, &why)) {
            err.file = file;
            err.line = m.line;
            // The writer may leave why null, and a null pointer must not be added to a
            // std::string.
            err.message = std::string("the motion cannot be written: ") + (why ? why : "");
            return false;
        }
        compiled_motion c;
        c.path = m.path;
        c.line = m.line;
        c.bytes.assign(bytes.begin(), bytes.end());
        out.push_back(std::move(c));
    }
    return true;
}

// The compiled path keeps its backslashes; only the returned copy is changed, so demo_npc\walk
// gives motions/demo_npc/walk.m2.
std::string motion_host_path(const compiled_motion& m) {
    std::string p = "motions/" + m.path + ".m2";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
