/*
 * Moves a skeleton_file between memory and an archive through a single path: the same io calls
 * read or write, and the archive's direction decides which. io opens the "skeleton" section,
 * handles the scalar fields, then sends each array through io_list, whose callback handles the
 * fields of one record. Only the infl bytes and the clearing and growing of vectors ask for the
 * direction.
 */
#include "animation/skeleton/skeleton_file.h"

#include "core/archive/archive_io.h"

namespace {

// An array of records into a vector grown per element read, so a damaged count allocates nothing
// the bytes do not hold.
template <class T, class F> bool io_list(archive_stream& ar, const char* name, u_vector<T>& v, F&& element) {
    uint32_t count = v.size();
    if (!ar.is_writer()) v.clear();
    return io_array(ar, 0, name, "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The index is widened before the addition: with i at 0xFFFFFFFF a 32-bit sum would wrap
        // to 0, and the resize would empty the vector just before v[i] is used.
        if (!ar.is_writer() && !v.resize(uint64_t(i) + 1)) return false;
        return element(rec, v[i]);
    });
}

bool io_node(archive_stream& ar, skeleton_file::node& n) {
    io(ar, "name", n.name);
    io(ar, "parent", n.parent);
    io(ar, "q", n.q);
    return io(ar, "t", n.t);
}

} // namespace

bool io(archive_stream& ar, skeleton_file& f) {
    archive_io_section sec = io_section(ar, 0, "skeleton");
    if (!sec) return false;
    archive_stream& s = *sec;
    // The version has to come before the arrays: when reading, the tests below decide from it
    // which of them to expect. A version 6 file has aux_bones but neither driven_bones nor
    // dynamic_bones.
    io(s, "ver", f.ver);
    io(s, "crc", f.crc);
    io(s, "facefx", f.facefx);
    io(s, "motions", f.motions);
    io_list(s, "bones", f.bones, [](archive_stream& r, skeleton_file::node& n) {
        io_node(r, n);
        return io(r, "bp", n.bp);
    });
    io_list(s, "locators", f.locators, [](archive_stream& r, skeleton_file::node& n) {
        io_node(r, n);
        return io(r, "fl", io_bits8(n.fl));
    });
    if (f.ver > 5)
        io_list(s, "aux_bones", f.aux_bones,
                [](archive_stream& r, skeleton_file::node& n) { return io_node(r, n); });
    if (f.ver > 6)
        io_list(s, "driven_bones", f.driven_bones,
                [](archive_stream& r, driven_bone& d) { return io(r, d); });
    if (f.ver > 7)
        io_list(s, "dynamic_bones", f.dynamic_bones,
                [](archive_stream& r, dynamic_bone& d) { return io(r, d); });
    io_list(s, "partitions", f.partitions, [](archive_stream& r, skeleton_file::partition& p) {
        io(r, "name", p.name);
        if (r.is_writer()) {
            r.write_u8_array(0, "infl", p.infl.data(), p.infl.size());
            return !r.failed();
        }
        return r.read_u8_array(0, "infl", p.infl);
    });
    io_list(s, "ik_chains", f.ik_chains, [](archive_stream& r, skeleton_file::ik_chain& c) {
        io(r, "name", c.name);
        io(r, "b0", c.b0);
        io(r, "b1", c.b1);
        io(r, "b2", c.b2);
        io(r, "knee_dir", c.knee_dir);
        return io(r, "knee_lim", c.knee_lim);
    });
    io_list(s, "fixed_bones", f.fixed_bones, [](archive_stream& r, uint16_t& id) { return io(r, "id", id); });
    io_list(s, "params", f.params, [](archive_stream& r, skeleton_file::param& p) {
        io(r, "name", p.name);
        io(r, "b", p.b);
        io(r, "e", p.e);
        return io(r, "loop", p.loop);
    });
    io_list(s, "mcolls", f.mcolls, [](archive_stream& r, skeleton_file::collection& c) {
        io(r, "name", c.name);
        io(r, "path", c.path);
        return io_list(r, "mots", c.mots, [](archive_stream& e, skeleton_file::member& m) {
            io(e, "m", m.m);
            return io(e, "w", m.w);
        });
    });
    // Most results of the single io calls above are ignored, so a failed field is picked up here
    // from the archives themselves.
    return !s.failed() && !ar.failed();
}
