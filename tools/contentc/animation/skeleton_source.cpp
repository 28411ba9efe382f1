/*
 * Reads skeleton blocks from text into skeleton_source objects and writes such an object out as a
 * binary skeleton archive. Parsing checks each statement against what the block has declared so
 * far, so a name must be declared before it is used. Bones, locators and aux bones share one id
 * range in that order, which is why the parser insists on the same order in the text. The writer
 * copies the checked source into a skeleton_file and streams it into memory, leaving the caller to
 * store the bytes.
 */
#include "tools/contentc/animation/skeleton_source.h"

#include "animation/data/motion.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/statement_reader.h"

namespace content {

// A bone's index is its position in the list, which is its order in the text. The comparison is
// exact, including case, and -1 means there is no such bone.
int skeleton_source::bone_index(const std::string& n) const {
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == n) return int(i);
    return -1;
}

// Gives one id across all three lists: bones first, then locators, then aux bones. With 20 bones
// and 3 locators, the second locator is 21 and the first aux bone 23. Names are unique only within
// their own list, so a bone hides a locator or aux bone of the same name.
int skeleton_source::node_id(const std::string& n) const {
    const int b = bone_index(n);
    if (b >= 0) return b;
    for (size_t i = 0; i < locators.size(); ++i)
        if (locators[i].name == n) return int(bones.size() + i);
    for (size_t i = 0; i < aux.size(); ++i)
        if (aux[i].name == n) return int(bones.size() + locators.size() + i);
    return -1;
}

// Only names and parent names go in, in bone order; poses do not. Both the skeleton file and every
// motion bound to this skeleton carry the result, so the two must keep using this one function.
uint32_t skeleton_source::bones_crc() const {
    std::vector<const char*> names, parents;
    for (const skeleton_node& b : bones) {
        names.push_back(b.name.c_str());
        parents.push_back(b.parent.c_str());
    }
    // The leading :: picks the global function; without it the name would find this member. The
    // pointers refer to strings owned by bones, which stays unchanged during the call.
    return ::bones_crc(names.data(), parents.data(), uint32_t(bones.size()));
}

namespace {

// True when no node in the list has the name. It guards against repeats, and also serves below as
// the test that a locator does not exist yet.
bool unique(const std::vector<skeleton_node>& v, const std::string& n) {
    for (const skeleton_node& x : v)
        if (x.name == n) return false;
    return true;
}

// name parent <name>|none q x y z w t x y z, then the kind's own words.
bool read_node(token_stream& ts, skeleton_node& n, bool locator, error& err) {
    // Taken before anything is read, so it is the line on which the node's statement starts.
    n.line = ts.line();
    if (!read_name(ts, n.name, err, "the name")) return false;
    if (!take_word(ts, "parent")) return ts.fail(err, "expected 'parent <name>' (or 'parent none')");
    // The word none leaves the parent empty, and an empty parent is how the callers recognize a
    // root. The name is read only if none was not there.
    if (!take_word(ts, "none") && !read_name(ts, n.parent, err, "the parent's name")) return false;
    // The pose parts may come in any order or be left out, keeping the node's initial values. bp
    // is accepted for bones and aux bones and fl for locators; the wrong one falls through to
    // end_statement like any unknown word.
    for (;;) {
        if (take_word(ts, "q")) {
            if (!read_numbers(ts, n.q, 4, err, "q")) return false;
        } else if (take_word(ts, "t")) {
            if (!read_numbers(ts, n.t, 3, err, "t")) return false;
        } else if (!locator && take_word(ts, "bp")) {
            int64_t v = 0;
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

// Fills s while reading, and the lookups on s see just the statements already accepted. On failure
// s is left partly filled.
bool compile_one(token_stream& ts, skeleton_source& s, error& err) {
    s.line = ts.line();
    ts.next(); // "skeleton"
    if (!read_name(ts, s.name, err, "the skeleton's name")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the skeleton");
        const token key = ts.next();
        const int line = key.line;
        if (key.kind != token::word) return ts.fail_at(err, line, "expected a statement");
        if (key.value == "bone") {
            // A bone added after a locator would shift that locator's id, since locator ids start
            // at the bone count.
            if (!s.locators.empty() || !s.aux.empty())
                return ts.fail_at(err, line, "bones come before the locators and aux bones");
            skeleton_node n;
            if (!read_node(ts, n, false, err)) return false;
            if (!unique(s.bones, n.name))
                return ts.fail_at(err, line, "a bone named '" + n.name + "' exists");
            // The two sides differ in exactly the two wrong cases: a first bone that names a
            // parent, and a later bone that names none. So there is a single root, at index 0.
            if (s.bones.empty() != n.parent.empty())
                return ts.fail_at(err, line,
                                  "the first bone is the root, with parent none; every other has a parent");
            // The new bone is not in the list yet, so it cannot be its own parent. Every parent
            // index is thus lower than its child's, which rules out cycles and lets a single
            // forward pass see parents first.
            if (!n.parent.empty() && s.bone_index(n.parent) < 0)
                return ts.fail_at(err, line, "the parent '" + n.parent + "' is no earlier bone");
            if (s.bones.size() >= 256) return ts.fail_at(err, line, "more than 256 bones");
            s.bones.push_back(n);
        } else if (key.value == "locator") {
            if (!s.aux.empty()) return ts.fail_at(err, line, "locators come before the aux bones");
            skeleton_node n;
            if (!read_node(ts, n, true, err)) return false;
            if (!unique(s.locators, n.name))
                return ts.fail_at(err, line, "a locator named '" + n.name + "' exists");
            // Here unique means the opposite of its usual use: true says no earlier locator has
            // the parent's name. The parent must be a bone or a locator already added.
            if (n.parent.empty() || (s.bone_index(n.parent) < 0 && unique(s.locators, n.parent)))
                return ts.fail_at(err, line, "a locator hangs on a bone or an earlier locator");
            s.locators.push_back(n);
        } else if (key.value == "aux") {
            skeleton_node n;
            if (!read_node(ts, n, false, err)) return false;
            if (!unique(s.aux, n.name))
                return ts.fail_at(err, line, "an aux bone named '" + n.name + "' exists");
            // node_id searches all three lists, so one lookup covers every permitted kind of
            // parent.
            if (n.parent.empty() || s.node_id(n.parent) < 0)
                return ts.fail_at(err, line, "an aux bone hangs on a bone, a locator or an earlier aux bone");
            s.aux.push_back(n);
        } else if (key.value == "partition") {
            skeleton_source::partition p;
            if (!read_name(ts, p.name, err, "the partition's name")) return false;
            int64_t def = 0;
            // Without the word default nothing more is read and the influence stays 0.
            if (take_word(ts, "default") && !read_integer(ts, def, 0, 255, err, "default")) return false;
            // Every bone starts at the default, so the block lists only the exceptions. With
            // default 0 and one line "spine" 255, the entry at the spine's index becomes 255 and
            // the others stay 0. Naming a bone twice keeps the last value.
            p.influence.assign(s.bones.size(), uint8_t(def));
            if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' and the bones' influences");
            for (;;) {
                skip_lines(ts);
                if (take_punct(ts, "}")) break;
                std::string b;
                int64_t v = 0;
                if (!read_name(ts, b, err, "a bone") || !read_integer(ts, v, 0, 255, err, "an influence"))
                    return false;
                const int i = s.bone_index(b);
                if (i < 0) return ts.fail(err, "no bone is named '" + b + "'");
                p.influence[size_t(i)] = uint8_t(v);
            }
            for (const skeleton_source::partition& o : s.partitions)
                if (o.name == p.name)
                    return ts.fail_at(err, line, "a partition named '" + p.name + "' exists");
            s.partitions.push_back(p);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "ik_chain") {
            skeleton_source::ik_chain c;
            if (!read_name(ts, c.name, err, "the chain's name")) return false;
            // The array's size sets how many bone names are required. They are stored as indexes,
            // in the order written, and the 256-bone limit keeps them within 16 bits.
            for (uint16_t& b : c.bones) {
                std::string n;
                if (!read_name(ts, n, err, "a bone of the chain")) return false;
                const int i = s.bone_index(n);
                if (i < 0) return ts.fail(err, "no bone is named '" + n + "'");
                b = uint16_t(i);
            }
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
            // The two numbers after the name are required, in the order b, e; loop is optional and
            // otherwise keeps its initial value.
            skeleton_source::param p;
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
            // Each member is a motion name followed by a number. The names are kept as written and
            // not looked up, since the parser knows no motions.
            for (;;) {
                skip_lines(ts);
                if (take_punct(ts, "}")) break;
                std::string m;
                float w = 0;
                if (!read_name(ts, m, err, "a motion") || !read_numbers(ts, &w, 1, err, "a member"))
                    return false;
                c.members.emplace_back(m, w);
            }
            if (c.members.empty()) return ts.fail_at(err, line, "a collection needs members");
            for (const skeleton_source::collection& o : s.collections)
                if (o.name == c.name)
                    return ts.fail_at(err, line, "a collection named '" + c.name + "' exists");
            s.collections.push_back(c);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "driven") {
            // The driven bone has to be a real bone, while driver and reference may be any node.
            // All three are checked here but stored by name, because the file holds names for
            // them, not ids. The twister motion is not looked up.
            skeleton_source::driven d;
            if (!read_name(ts, d.bone, err, "the driven bone")) return false;
            if (s.bone_index(d.bone) < 0) return ts.fail_at(err, line, "no bone is named '" + d.bone + "'");
            for (;;) {
                if (take_word(ts, "driver")) {
                    if (!read_name(ts, d.driver, err, "the driver")) return false;
                    if (s.node_id(d.driver) < 0) return ts.fail(err, "nothing is named '" + d.driver + "'");
                } else if (take_word(ts, "reference")) {
                    if (!read_name(ts, d.reference, err, "the reference")) return false;
                    if (s.node_id(d.reference) < 0)
                        return ts.fail(err, "nothing is named '" + d.reference + "'");
                } else if (take_word(ts, "component")) {
                    int64_t v = 0;
                    if (!read_integer(ts, v, 0, 255, err, "component")) return false;
                    d.component = uint8_t(v);
                } else if (take_word(ts, "twister")) {
                    if (!read_name(ts, d.twister, err, "the twister motion")) return false;
                } else if (take_word(ts, "range")) {
                    if (!read_numbers(ts, d.range, 2, err, "range")) return false;
                } else {
                    break;
                }
            }
            s.driven_bones.push_back(d);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "dynamic") {
            // Like a driven bone, this is stored by name after the check; options left out keep
            // the initial values of the struct.
            skeleton_source::dynamic d;
            if (!read_name(ts, d.bone, err, "the dynamic bone")) return false;
            if (s.bone_index(d.bone) < 0) return ts.fail_at(err, line, "no bone is named '" + d.bone + "'");
            for (;;) {
                if (take_word(ts, "inertia")) {
                    if (!read_numbers(ts, &d.inertia, 1, err, "inertia")) return false;
                } else if (take_word(ts, "damping")) {
                    if (!read_numbers(ts, &d.damping, 1, err, "damping")) return false;
                } else if (take_word(ts, "constraints")) {
                    if (!read_numbers(ts, d.constraints, 3, err, "constraints")) return false;
                } else {
                    break;
                }
            }
            s.dynamic_bones.push_back(d);
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "motions") {
            std::string f;
            if (!read_name(ts, f, err, "a motion folder")) return false;
            // Folders are normalized as motion paths are, so both are spelled alike. Repeated
            // statements add up, and their order is kept for the file.
            s.motion_folders.push_back(lowered_path(f));
            if (!end_statement(ts, err)) return false;
        } else if (key.value == "facefx") {
            if (!read_name(ts, s.facefx, err, "the facial actor's name")) return false;
            if (!end_statement(ts, err)) return false;
        } else {
            return ts.fail_at(err, line, "unknown statement '" + key.value + "'");
        }
    }
    // Checked at the end because the block may close before any bone was read; the error points to
    // the line where the skeleton starts.
    if (s.bones.empty()) return ts.fail_at(err, s.line, "a skeleton needs its bones");
    return true;
}

} // namespace

namespace {

// Shared by bones, locators and aux bones. Since the parser reads bp and fl for different kinds,
// the one that does not apply still has its initial value here. The rotation keeps the text's
// order x, y, z, w.
skeleton_file::node file_node(const skeleton_node& n) {
    skeleton_file::node f;
    f.name = str_shared(n.name.c_str());
    f.parent = str_shared(n.parent.c_str());
    f.q = {n.q[0], n.q[1], n.q[2], n.q[3]};
    f.t = {n.t[0], n.t[1], n.t[2]};
    f.bp = n.bp;
    f.fl = n.fl;
    return f;
}

} // namespace

// Builds the whole file in memory. out is assigned only in the last step, so it is unchanged after
// a failure, and why then holds the reason.
bool write_skeleton_file(const skeleton_source& s, uint32_t version, bool keyed, std::vector<uint8_t>& out,
                         std::string& why) {
    if (version < 5 || version > skeleton_file::newest_version) {
        why = "skeleton files are versions 5 to 8";
        return false;
    }
    skeleton_file f;
    f.ver = version;
    f.crc = s.bones_crc();
    // Joins the folders with commas and no spaces: "npc" and "demo" become "npc,demo". With no
    // folders the string is empty.
    std::string folders;
    for (const std::string& m : s.motion_folders)
        folders += (folders.empty() ? "" : ",") + m;
    f.motions = str_shared(folders.c_str());
    f.facefx = str_shared(s.facefx.c_str());
    // Collects the result of every append. After the first failure the && skips the remaining
    // ones, and the single check before writing reports it.
    bool ok = true;
    for (const skeleton_node& n : s.bones)
        ok = ok && f.bones.push_back(file_node(n));
    for (const skeleton_node& n : s.locators)
        ok = ok && f.locators.push_back(file_node(n));
    for (const skeleton_node& n : s.aux)
        ok = ok && f.aux_bones.push_back(file_node(n));
    for (const skeleton_source::driven& d : s.driven_bones) {
        driven_bone r;
        r.bone = str_shared(d.bone.c_str());
        r.driver = str_shared(d.driver.c_str());
        // The source's reference is stored under the name driver_parent, and range becomes the
        // value_min and value_max pair.
        r.driver_parent = str_shared(d.reference.c_str());
        r.twister = str_shared(d.twister.c_str());
        r.component = d.component;
        r.value_min = d.range[0];
        r.value_max = d.range[1];
        ok = ok && f.driven_bones.push_back(r);
    }
    for (const skeleton_source::dynamic& d : s.dynamic_bones) {
        dynamic_bone r;
        r.bone = str_shared(d.bone.c_str());
        r.inertia = d.inertia;
        r.damping = d.damping;
        r.constraints = {d.constraints[0], d.constraints[1], d.constraints[2]};
        ok = ok && f.dynamic_bones.push_back(r);
    }
    for (const skeleton_source::partition& p : s.partitions) {
        skeleton_file::partition r;
        r.name = str_shared(p.name.c_str());
        // The influences are copied in bone order; their position is the only link to the bone, as
        // no name or index is stored with them.
        for (uint8_t b : p.influence)
            ok = ok && r.infl.push_back(b);
        // Moved because the partition owns an array that is not needed here again; the same goes
        // for collections below.
        ok = ok && f.partitions.push_back(static_cast<skeleton_file::partition&&>(r));
    }
    for (const skeleton_source::ik_chain& c : s.ik_chains) {
        skeleton_file::ik_chain r;
        r.name = str_shared(c.name.c_str());
        r.b0 = c.bones[0];
        r.b1 = c.bones[1];
        r.b2 = c.bones[2];
        r.knee_dir = {c.knee_dir[0], c.knee_dir[1], c.knee_dir[2]};
        r.knee_lim = c.knee_lim;
        ok = ok && f.ik_chains.push_back(r);
    }
    for (uint16_t b : s.fixed)
        ok = ok && f.fixed_bones.push_back(b);
    for (const skeleton_source::param& p : s.params) {
        skeleton_file::param r;
        r.name = str_shared(p.name.c_str());
        r.b = p.b;
        r.e = p.e;
        r.loop = p.loop;
        ok = ok && f.params.push_back(r);
    }
    for (const skeleton_source::collection& c : s.collections) {
        skeleton_file::collection r;
        r.name = str_shared(c.name.c_str());
        r.path = str_shared(c.path.c_str());
        for (const auto& [m, w] : c.members)
            ok = ok && r.mots.push_back(skeleton_file::member{str_shared(m.c_str()), w});
        ok = ok && f.mcolls.push_back(static_cast<skeleton_file::collection&&>(r));
    }
    storage_ref storage(memory_writer::create());
    if (!ok || !storage) {
        why = "out of memory";
        return false;
    }
    {
        // The writer lives in its own scope, so it is finished and its reference dropped before
        // the bytes are read from the storage below.
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), keyed ? archive_stream::flag_keyed : 0);
        if (!w || !io(*w, f)) {
            why = "the skeleton '" + s.name + "' could not be written";
            return false;
        }
        w->finish();
    }
    out.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return true;
}

// The name is used as written, without the lower-casing that motion paths get: demo_npc gives
// meshes/demo_npc.skeleton.bin.
std::string skeleton_host_path(const skeleton_source& s) {
    return "meshes/" + s.name + ".skeleton.bin";
}

// Uses the same block reader as the motions and supplies two callbacks: one parses a block, the
// other tells whether two blocks are the same skeleton, by exact name.
bool compile_skeletons(const std::string& source, const std::string& file, std::vector<skeleton_source>& out,
                       error& err) {
    return compile_blocks(
        source, file, "skeleton", "a skeleton block ('skeleton \"<name>\" {')", "skeleton", out, err,
        [](token_stream& ts, skeleton_source& s, error& e) { return compile_one(ts, s, e); },
        [](const skeleton_source& a, const skeleton_source& b) { return a.name == b.name; });
}

} // namespace content
