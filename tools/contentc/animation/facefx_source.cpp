/*
 * Parses facial-animation actors and has the face kit serialise them. compile_blocks runs
 * compile_one on each block, which fills an actor_desc from the top down: bones first, then
 * groups, whose animations are read by read_animation and whose keys are read by read_key. Tracks
 * store bone indices looked up while parsing, so a bone has to be declared above the first track
 * that uses it. compile_facefx then writes each parsed actor into its own file and stops at the
 * first that fails.
 */
#include "tools/contentc/animation/facefx_source.h"

#include "platform/face/face_kit.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// One parsed block before it is written. The language stays "us" unless a language statement
// replaces it.
struct facefx_block {
    std::string name, language = "us";
    int line = 0;
    plat::face::actor_desc actor;
};

bool open_block(token_stream& ts, error& err, const char* what) {
    if (!take_punct(ts, "{")) return ts.fail(err, std::string("expected '{' to open the ") + what);
    return true;
}

// The caller passes k already filled, and only the parts named on the line are overwritten. Parts
// may come in any order, and one given twice keeps its last value. The first word that is no part
// leaves the loop, and end_statement decides whether the line may end there.
bool read_key(token_stream& ts, plat::face::key_desc& k, error& err) {
    if (!read_numbers(ts, &k.time, 1, err, "a key's time")) return false;
    for (;;) {
        if (take_word(ts, "position")) {
            if (!read_numbers(ts, k.position, 3, err, "position")) return false;
        } else if (take_word(ts, "rotation")) {
            if (!read_numbers(ts, k.rotation, 4, err, "rotation")) return false;
        } else if (take_word(ts, "scale")) {
            if (!read_numbers(ts, k.scale, 3, err, "scale")) return false;
        } else if (take_word(ts, "weight")) {
            if (!read_numbers(ts, &k.weight, 1, err, "weight")) return false;
        } else {
            return end_statement(ts, err);
        }
    }
}

// An exact, case-sensitive search that returns the position in the bone list, or -1 when the name
// is absent. compile_one relies on the -1 to detect repeated bones, read_animation to detect
// undeclared ones.
int bone_of(const plat::face::actor_desc& a, const std::string& name) {
    for (size_t i = 0; i < a.bones.size(); ++i)
        if (a.bones[i].name == name) return int(i);
    return -1;
}

// Reads from the animation's name to its closing brace; the word "animation" has been taken by the
// caller. start and duration are optional and may come in either order before the brace.
bool read_animation(token_stream& ts, plat::face::actor_desc& a, plat::face::animation_desc& anim,
                    error& err) {
    if (!read_name(ts, anim.name, err, "the animation's name")) return false;
    for (;;) {
        if (take_word(ts, "start")) {
            if (!read_numbers(ts, &anim.start_time, 1, err, "start")) return false;
        } else if (take_word(ts, "duration")) {
            if (!read_numbers(ts, &anim.duration, 1, err, "duration")) return false;
        } else {
            break;
        }
    }
    if (!open_block(ts, err, "animation")) return false;
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        const token key = ts.next();
        if (key.kind != token::word || key.value != "track")
            return ts.fail_at(err, key.line, "expected 'track'");
        std::string bone;
        if (!read_name(ts, bone, err, "the track's bone")) return false;
        const int b = bone_of(a, bone);
        if (b < 0) return ts.fail_at(err, key.line, "the track's bone '" + bone + "' is not declared");
        plat::face::track_desc t;
        // The track keeps the bone's place in the declaration order, not its name: a track for the
        // second declared bone stores 1. Reordering the bone lines therefore changes the stored
        // numbers.
        t.bone = uint16_t(b);
        if (!open_block(ts, err, "track")) return false;
        for (;;) {
            skip_lines(ts);
            if (take_punct(ts, "}")) break;
            const token k = ts.next();
            if (k.kind != token::word || k.value != "key") return ts.fail_at(err, k.line, "expected 'key'");
            // A key begins as a copy of the one before it in the track, so left-out parts carry
            // over: after a key with scale 2 2 2, a key that gives only a position still has scale
            // 2 2 2. Only the first key of a track starts from key_desc's own defaults.
            plat::face::key_desc kd = t.keys.empty() ? plat::face::key_desc() : t.keys.back();
            if (!read_key(ts, kd, err)) return false;
            // Equal times are accepted: after 0.5, another 0.5 passes and 0.4 is refused.
            if (!t.keys.empty() && kd.time < t.keys.back().time)
                return ts.fail_at(err, k.line, "keys must come in ascending time");
            t.keys.push_back(kd);
        }
        anim.tracks.push_back(std::move(t));
    }
}

bool compile_one(token_stream& ts, facefx_block& f, error& err) {
    f.line = ts.line();
    ts.next(); // "facefx"
    if (!read_name(ts, f.name, err, "the actor's name")) return false;
    if (f.name.empty()) return ts.fail_at(err, f.line, "an actor needs a name");
    if (!open_block(ts, err, "actor")) return false;
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the actor");
        const token key = ts.next();
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        if (key.value == "language") {
            if (!read_name(ts, f.language, err, "the language")) return false;
        } else if (key.value == "bone") {
            plat::face::bone_desc b;
            if (!read_name(ts, b.name, err, "the bone's name")) return false;
            if (bone_of(f.actor, b.name) >= 0)
                return ts.fail_at(err, key.line, "the bone '" + b.name + "' repeats");
            // Each part is read only if its word is there; otherwise the bone keeps bone_desc's
            // default. rotation is looked for before position, so when both are given they must be
            // written in that order.
            if (take_word(ts, "rotation") && !read_numbers(ts, b.rotation, 4, err, "rotation")) return false;
            if (take_word(ts, "position") && !read_numbers(ts, b.position, 3, err, "position")) return false;
            f.actor.bones.push_back(b);
        } else if (key.value == "group") {
            plat::face::group_desc g;
            if (!read_name(ts, g.name, err, "the group's name")) return false;
            if (!open_block(ts, err, "group")) return false;
            for (;;) {
                skip_lines(ts);
                if (take_punct(ts, "}")) break;
                const token a = ts.next();
                if (a.kind != token::word || a.value != "animation")
                    return ts.fail_at(err, a.line, "expected 'animation'");
                plat::face::animation_desc anim;
                if (!read_animation(ts, f.actor, anim, err)) return false;
                g.animations.push_back(std::move(anim));
            }
            f.actor.groups.push_back(std::move(g));
            // A group ends with its brace, so it skips the end_statement call that language and
            // bone lines need. Line ends after it are passed over at the top of the loop.
            continue;
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        }
        if (!end_statement(ts, err)) return false;
    }
}

} // namespace

bool compile_facefx(const std::string& source, const std::string& file, std::vector<facefx_file>& out,
                    error& err) {
    std::vector<facefx_block> blocks;
    if (!compile_blocks(
            source, file, "facefx", "an actor ('facefx \"<name>\" {')", "actor", blocks, err,
            [](token_stream& ts, facefx_block& f, error& e) { return compile_one(ts, f, e); },
            [](const facefx_block& a, const facefx_block& b) {
                // The language is part of the identity, as it is part of the output path: one
                // actor name may appear once for each language, and only a repeat of both is
                // refused.
                return lowered_path(a.name) == lowered_path(b.name) &&
                       lowered_path(a.language) == lowered_path(b.language);
            }))
        return false;
    for (facefx_block& b : blocks) {
        facefx_file f;
        f.name = b.name;
        f.language = b.language;
        f.line = b.line;
        if (!plat::face::face_actor_write(b.actor, f.bytes)) {
            err = {file, b.line, "the actor cannot be written (a list longer than 65535 entries?)"};
            return false;
        }
        out.push_back(std::move(f));
    }
    return true;
}

// Actor demo_npc in language us gives facefx.us/demo_npc.facefx_ingame; backslashes in either part
// become folder separators.
std::string facefx_host_path(const facefx_file& f) {
    std::string p = "facefx." + f.language + "/" + f.name + ".facefx_ingame";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
