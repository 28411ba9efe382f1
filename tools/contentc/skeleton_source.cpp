/*
 * Parses skeleton source text into skeleton_source objects and answers lookups by node name.
 * compile_skeletons hands each block to compile_one, which reads one statement at a time and
 * checks it against what is already stored, so whatever a statement refers to by bone name has to
 * stand before it. Bones come first, then locators, then aux bones, and node_id relies on that
 * order to give the three lists one common numbering. Names of bones in chains, partitions and
 * fixed entries are turned into indices while parsing.
 */
#include "tools/contentc/skeleton_source.h"

#include "animation/data/motion.h"
#include "tools/contentc/statement_reader.h"

namespace content {

// Compares exactly, with case, and returns -1 for an unknown name; callers test for that before
// they cast the result to an unsigned type.
int skeleton_source::bone_index(const std::string& n) const {
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == n) return int(i);
    return -1;
}

// Numbers the bones first, then the locators, then the aux bones: with 3 bones and 2 locators, the
// first aux bone is 5. A name used in more than one list resolves to the earliest of them, so a
// bone hides a locator of the same name.
int skeleton_source::node_id(const std::string& n) const {
    const int b = bone_index(n);
    if (b >= 0) return b;
    for (size_t i = 0; i < locators.size(); ++i)
        if (locators[i].name == n) return int(bones.size() + i);
    for (size_t i = 0; i < aux.size(); ++i)
        if (aux[i].name == n) return int(bones.size() + locators.size() + i);
    return -1;
}

// Passes names and parents as parallel arrays in bone order, with an empty string as the root's
// parent. The pointers reach into the bones' own strings, so they hold only while the bones stay
// unchanged, as they do during this call.
uint32_t skeleton_source::bones_crc() const {
    std::vector<const char*> names, parents;
    for (const skeleton_node& b : bones) {
        names.push_back(b.name.c_str());
        parents.push_back(b.parent.c_str());
    }
    // The leading colons pick the global function; without them the name would mean this method.
    return ::bones_crc(names.data(), parents.data(), uint32_t(bones.size()));
}

namespace {

// Looks in one list only, so a locator may share its name with a bone.
bool unique(const std::vector<skeleton_node>& v, const std::string& n) {
    for (const skeleton_node& x : v)
        if (x.name == n) return false;
    return true;
}

// name parent <name>|none q x y z w t x y z, then the kind's own words.
bool read_node(token_stream& ts, skeleton_node& n, bool locator, error& err) {
    n.line = ts.line();
    if (!read_name(ts, n.name, err, "the name")) return false;
    if (!take_word(ts, "parent")) return ts.fail(err, "expected 'parent <name>' (or 'parent none')");
    // "none" leaves n.parent empty, and the callers read an empty parent as a root.
    if (!take_word(ts, "none") && !read_name(ts, n.parent, err, "the parent's name")) return false;
    // The optional words come in any order, and a repeated one replaces the earlier value. bp
    // belongs to bones and aux bones, fl to locators; the wrong one for the kind falls through to
    // end_statement.
    for (;;) {
        if (take_word(ts, "q")) {
            if (!read_numbers(ts, n.q, 4, err, "q")) return false;
        } else if (take_word(ts, "t")) {
            if (!read_numbers(ts, n.t, 3, err, "t")) return false;
        } else if (!locator && take_word(ts, "bp")) {
            int64_t v = 0;
            // The range given here is what keeps the narrowing cast below from losing bits.
            if (!read_integer(ts, v, 0, 0xFFFF, err, "bp")) return false;
            n.bp = uint16_t(v);
        } else if (locator && take_word(ts, "fl")) {
            int64_t v = 0;
            if (!read_integer(ts, v, 0, 255, err, "fl")) return false;
            n.fl = uint8_t(v);
        } else {
            return end_statement(ts, err);
        }
    }
}

bool compile_one(token_stream& ts, skeleton_source& s, error& err) {
    s.line = ts.line();
    ts.next(); // "skeleton"
    if (!read_name(ts, s.name, err, "the skeleton's name")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the skeleton");
        // A copy, since the stream moves on while key.value is still compared and quoted in
        // errors.
        const token key = ts.next();
        // Kept so that errors found after the statement was read still name the line it began on.
        const int line = key.line;
        if (key.kind != token::word) return ts.fail_at(err, line, "expected a statement");
        if (key.value == "bone") {
            // A bone added after a locator would shift the ids that node_id gives to the locators
            // and aux bones.
            if (!s.locators.empty() || !s.aux.empty())
                return ts.fail_at(err, line, "bones come before the locators and aux bones");
            skeleton_node n;
            if (!read_node(ts, n, false, err)) return false;
            if (!unique(s.bones, n.name))
                return ts.fail_at(err, line, "a bone named '" + n.name + "' exists");
            // Both sides must agree: the first bone needs an empty parent and any later one a
            // parent that is not empty. So there is exactly one root, at index 0.
            if (s.bones.empty() != n.parent.empty())
                return ts.fail_at(err, line,
                                  "the first bone is the root, with parent none; every other has a parent");
            // The new bone is not stored yet, so it cannot name itself, and a parent's index is
            // always lower than its child's.
            if (!n.parent.empty() && s.bone_index(n.parent) < 0)
                return ts.fail_at(err, line, "the parent '" + n.parent + "' is no earlier bone");
            // Tested before the push, so the highest bone index is 255.
            if (s.bones.size() >= 256) return ts.fail_at(err, line, "more than 256 bones");
            s.bones.push_back(n);
        } else if (key.value == "locator") {
            if (!s.aux.empty()) return ts.fail_at(err, line, "locators come before the aux bones");
            skeleton_node n;
            if (!read_node(ts, n, true, err)) return false;
            if (!unique(s.locators, n.name))
                return ts.fail_at(err, line, "a locator named '" + n.name + "' exists");
            // unique returning true means that no locator has the parent's name, so the parent
            // must be found in at least one of the two lists.
            if (n.parent.empty() || (s.bone_index(n.parent) < 0 && unique(s.locators, n.parent)))
                return ts.fail_at(err, line, "a locator hangs on a bone or an earlier locator");
            s.locators.push_back(n);
        } else if (key.value == "aux") {
            skeleton_node n;
            if (!read_node(ts, n, false, err)) return false;
            if (!unique(s.aux, n.name))
                return ts.fail_at(err, line, "an aux bone named '" + n.name + "' exists");
            // node_id covers all three lists, and n is not among them yet, so an aux bone cannot
            // hang on itself.
            if (n.parent.empty() || s.node_id(n.parent) < 0)
                return ts.fail_at(err, line, "an aux bone hangs on a bone, a locator or an earlier aux bone");
            s.aux.push_back(n);
        } else if (key.value == "partition") {
            skeleton_source::partition p;
            if (!read_name(ts, p.name, err, "the partition's name")) return false;
            int64_t def = 0;
            if (take_word(ts, "default") && !read_integer(ts, def, 0, 255, err, "default")) return false;
            p.influence.assign(s.bones.size(), uint8_t(def));
            if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' and the bones' influences");
            for (;;) {
                skip_lines(ts);
                if (take_punct(ts, "}")) break;
                std::string b;
                int64_t v = 0;
                if (!read_name(ts, b, err, "a bone") || !read_integer(ts, v, 0, 255, err, "an influence"))
                    return false;
                // The index fits p.influence, which was sized from the same bone list, and no bone
                // can be added while the partition is being read. A bone listed twice keeps its
                // last value.
                const int i = s.bone_index(b);
                if (i < 0) return ts.fail(err, "no bone is named '" + b + "'");
                p.influence[size_t(i)] = uint8_t(v);
            }
            // Compared before p is stored, or it would match itself.
            for (const skeleton_source::partition& o : s.partitions)
                if (o.name == p.name)
                    return ts.fail_at(err, line, "a partition named '" + p.name + "' exists");
            s.partitions.push_back(p);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "ik_chain") {
            skeleton_source::ik_chain c;
            if (!read_name(ts, c.name, err, "the chain's name")) return false;
            // Takes exactly as many names as the array has places, and stores each as a bone
            // index.
            for (uint16_t& b : c.bones) {
                std::string n;
                if (!read_name(ts, n, err, "a bone of the chain")) return false;
                const int i = s.bone_index(n);
                if (i < 0) return ts.fail(err, "no bone is named '" + n + "'");
                b = uint16_t(i);
            }
            // Both knee words are optional and may come in either order; without them the values
            // that c was created with stay.
            for (;;) {
                if (take_word(ts, "knee_dir")) {
                    if (!read_numbers(ts, c.knee_dir, 3, err, "knee_dir")) return false;
                } else if (take_word(ts, "knee_lim")) {
                    if (!read_numbers(ts, &c.knee_lim, 1, err, "knee_lim")) return false;
                } else {
                    break;
                }
            }
            s.ik_chains.push_back(c);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "fixed") {
            std::string n;
            if (!read_name(ts, n, err, "a bone")) return false;
            const int i = s.bone_index(n);
            if (i < 0) return ts.fail_at(err, line, "no bone is named '" + n + "'");
            s.fixed.push_back(uint16_t(i));
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "param") {
            skeleton_source::param p;
            // Read as a pair and then split over the two fields, the first number into b and the
            // second into e.
            float be[2];
            if (!read_name(ts, p.name, err, "the parameter's name") || !read_numbers(ts, be, 2, err, "param"))
                return false;
            p.b = be[0];
            p.e = be[1];
            if (take_word(ts, "loop") && !read_numbers(ts, &p.loop, 1, err, "loop")) return false;
            s.params.push_back(p);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "collection") {
            skeleton_source::collection c;
            if (!read_name(ts, c.name, err, "the collection's name")) return false;
            if (take_word(ts, "path") && !read_name(ts, c.path, err, "the path")) return false;
            if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' and the members");
            for (;;) {
                skip_lines(ts);
                if (take_punct(ts, "}")) break;
                // A member is a name and one number. The name is stored as written and is not
                // looked up here, so a wrong one passes this step.
                std::string m;
                float w = 0;
                if (!read_name(ts, m, err, "a motion") || !read_numbers(ts, &w, 1, err, "a member"))
                    return false;
                c.members.emplace_back(m, w);
            }
            // Reported on the line where the statement began, since the stream already stands past
            // the closing brace.
            if (c.members.empty()) return ts.fail_at(err, line, "a collection needs members");
            for (const skeleton_source::collection& o : s.collections)
                if (o.name == c.name)
                    return ts.fail_at(err, line, "a collection named '" + c.name + "' exists");
            s.collections.push_back(c);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "motions") {
            std::string f;
            if (!read_name(ts, f, err, "a motion folder")) return false;
            // Lowered here, so later uses of the folder do not depend on the case in the source.
            s.motion_folders.push_back(lowered_path(f));
            if (!end_statement(ts, err)) return false;
        } else {
            return ts.fail_at(err, line, "unknown statement '" + key.value + "'");
        }
    }
    // An empty block is well formed up to this point, so the lack of bones shows only once the
    // brace is read.
    if (s.bones.empty()) return ts.fail_at(err, s.line, "a skeleton needs its bones");
    return true;
}

} // namespace

// Names are compared exactly here, so "Hero" and "hero" count as two skeletons, unlike script
// names, which ignore case.
bool compile_skeletons(const std::string& source, const std::string& file, std::vector<skeleton_source>& out,
                       error& err) {
    return compile_blocks(
        source, file, "skeleton", "a skeleton block ('skeleton \"<name>\" {')", "skeleton", out, err,
        [](token_stream& ts, skeleton_source& s, error& e) { return compile_one(ts, s, e); },
        [](const skeleton_source& a, const skeleton_source& b) { return a.name == b.name; });
}

} // namespace content
