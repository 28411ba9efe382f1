/*
 * Turns a set of files held in memory into package files and the index that says where each one
 * lies. content_tree collects checked paths, and its two write methods sort them into a folder
 * tree, number the entries, optionally compress the data, and append it to packages while noting
 * offsets. The finished records then go through write_base_index or write_patch_index, which store
 * them byte by byte without checking them. Most intermediate structures hold pointers into the
 * tree's file map or into locals of the write method, so those must stay unchanged until the
 * packages are written. A patch also mounts the existing content first, because what is already
 * there decides how its folders are stored.
 */
#include "tools/vfxpack/vfx_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/compression/lz4_wrappers.h"
#include "core/crc/crc32.h"
#include "core/strings/str_helpers.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"

namespace fs = std::filesystem;

namespace vfx {

namespace {

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put_u16(bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_u32(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
// The terminator is the one mark of the end here; unlike entry names, these strings get no length
// byte.
void put_cstring(bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
void put_header(bytes& out, const index_header& h) {
    put_u32(out, h.word0);
    put_u32(out, h.word1);
    out.insert(out.end(), h.kept, h.kept + 16);
}

// The flags go first because they tell which layout follows: 8 bytes before the name for a folder,
// 16 for a file. Fields of the other kind are dropped.
void put_entry(bytes& out, const index_entry& e) {
    put_u16(out, e.flags);
    if (e.flags & flag_folder) {
        put_u16(out, e.child_count);
        put_u32(out, e.first_child);
    } else {
        put_u16(out, e.package);
        put_u32(out, e.offset);
        put_u32(out, e.size);
        put_u32(out, e.stored_size);
    }
    // Length byte with the terminator, key byte, the scrambled bytes (the terminator scrambled too).
    const int length = int(e.name.size()) + 1 + e.name_length_bias;
    // One byte has to hold the length, so 254 characters plus the terminator, 255, is the longest
    // name that fits. "maps" with no bias gives 5.
    out.push_back(uint8_t(length));
    out.push_back(e.key);
    // Runs one step past the name to cover the terminator. With key 0x5A the name "a" is stored as
    // 3B 5A.
    for (size_t i = 0; i <= e.name.size(); ++i)
        out.push_back(uint8_t((i < e.name.size() ? uint8_t(e.name[i]) : 0) ^ e.key));
}

// Returns false so that a caller can set the message and leave in one statement. A null `error`
// drops the message.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Mixing in the index gives equal names in different folders different keys in most cases: 37 is
// odd, so its multiples do not repeat in the low byte for 256 successive indices.
uint8_t name_key(const std::string& name, size_t index) {
    const uint8_t k = uint8_t(crc32(name.data(), name.size()) ^ uint32_t(index * 37));
    // XOR with zero would leave the name readable as it is, so a zero key is replaced.
    return k ? k : 0xA5;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = ascii_lower(c);
    return s;
}

// A file as it is stored: packed when that is smaller. Packed bytes never equal the size exactly,
// since equal sizes mean "stored as it is".
struct stored_file {
    // Path and data are borrowed: both must outlive this object, and `stored` may return a
    // reference to the borrowed bytes. `size` is the unpacked size in either case.
    const std::string* path;
    const bytes* data;
    bytes packed;
    bool is_packed = false;
    uint32_t size() const { return uint32_t(data->size()); }
    uint32_t stored_size() const { return is_packed ? uint32_t(packed.size()) : size(); }
    const bytes& stored() const { return is_packed ? packed : *data; }
};

// Keeps the addresses of both arguments, so neither may be a temporary.
stored_file store(const std::string& path, const bytes& data, bool lz4) {
    stored_file f{&path, &data, {}, false};
    if (lz4 && !data.empty()) {
        f.packed = lz4_pack(data.data(), data.size());
        // An empty result from lz4_pack means it failed, and the file is then stored as it is
        // instead of stopping the run. 1000 bytes that pack to 1000 also stay unpacked.
        f.is_packed = !f.packed.empty() && f.packed.size() < data.size();
        if (!f.is_packed) f.packed.clear();
    }
    return f;
}

// The folder tree of a set of paths.
struct node {
    // The map keeps children in name order, which becomes the order in the index. Its elements do
    // not move when others are added, so pointers to nodes and to their paths stay valid while the
    // root lives.
    std::string name;
    std::string path;
    bool folder = true;
    const bytes* data = nullptr;
    std::map<std::string, node> children;
};

// Walks each path from the root and creates the folders it lacks. "content\maps\a.bin" makes the
// folders "content" and "content\maps" and then the file below them.
bool build_tree(const std::map<std::string, const bytes*>& files, node& root, std::string* error) {
    for (const auto& [path, data] : files) {
        node* at = &root;
        size_t start = 0;
        for (;;) {
            const size_t sep = path.find('\\', start);
            const std::string part =
                path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
            node& child = at->children[part];
            const bool last = sep == std::string::npos;
            // An empty name marks a node the line above has just created, since add_file lets no
            // path with an empty component into the tree.
            if (child.name.empty()) {
                child.name = part;
                child.path = path.substr(0, last ? path.size() : sep);
                child.folder = !last;
                child.data = last ? data : nullptr;
            } else if (child.folder == last) {
                // Reached when a folder is wanted as a file or the reverse. With "a\b" and
                // "a\b\c", the second path finds "b" as a file but still has a name to go.
                return fail(error, "'" + child.path + "' is both a file and a folder");
            }
            if (last) break;
            at = &child;
            start = sep + 1;
        }
    }
    return true;
}

// Breadth first from `first`: each folder's children take the next indices, in name order.
void lay_out(std::vector<const node*>& order) {
    // The list grows while it is walked, so the size is read anew each round and elements are
    // reached by index; an iterator would not survive push_back.
    for (size_t i = 0; i < order.size(); ++i) {
        if (!order[i]->folder) continue;
        // Appending all children of a folder in one go keeps them contiguous, which is what lets
        // first_child and child_count describe them.
        for (const auto& [name, child] : order[i]->children)
            order.push_back(&child);
    }
}

// Collects the typed data files into records and returns the rest.
std::map<std::string, const bytes*> split_records(const std::map<std::string, bytes>& files, bool gather,
                                                  std::vector<config_record>* records) {
    // The rest points into `files`, while records take copies of their payloads. Without `gather`,
    // typed data files stay ordinary files.
    std::map<std::string, const bytes*> rest;
    for (const auto& [path, data] : files) {
        if (gather && is_typed_data_path(path))
            records->push_back({path, data});
        else
            rest[path] = &data;
    }
    return rest;
}

// Parses config.bin records as the engine scans them (stops at a header or payload past the end).
std::vector<std::pair<uint32_t, bytes>> parse_records(const uint8_t* p, size_t n) {
    std::vector<std::pair<uint32_t, bytes>> out;
    size_t at = 0;
    // `at` stays within `n`, so the subtraction does not wrap; fewer than 8 bytes cannot hold
    // another id and size.
    while (n - at >= 8) {
        uint32_t id, size;
        // memcpy because a record may start at any offset: payloads are not padded.
        std::memcpy(&id, p + at, 4);
        std::memcpy(&size, p + at + 4, 4);
        // With 20 bytes left and a size of 13, only 12 follow the header, so scanning ends and the
        // records before it are kept.
        if (size > n - at - 8) break;
        out.emplace_back(id, bytes(p + at + 8, p + at + 8 + size));
        at += 8 + size;
    }
    return out;
}

std::string folder_path(const std::string& out, const std::string& name) {
    return (fs::path(out) / name).string();
}

} // namespace

// The folder flag is set whatever `extra_flags` holds, since put_entry picks the layout by it. The
// key keeps its default until the caller sets one.
index_entry index_entry::folder(const std::string& name, uint32_t first_child, uint16_t child_count,
                                uint16_t extra_flags) {
    index_entry e;
    e.flags = uint16_t(flag_folder | extra_flags);
    e.first_child = first_child;
    e.child_count = child_count;
    e.name = name;
    return e;
}

// Flags stay 0, which makes put_entry write the file layout.
index_entry index_entry::file(const std::string& name, uint16_t package, uint32_t offset, uint32_t size,
                              uint32_t stored_size) {
    index_entry e;
    e.package = package;
    e.offset = offset;
    e.size = size;
    e.stored_size = stored_size;
    e.name = name;
    return e;
}

// All three counts stand before the lists they belong to, so a reader knows how many records of
// varying length to expect.
bytes write_base_index(const base_index& index) {
    bytes out;
    put_header(out, index.header);
    put_u32(out, uint32_t(index.packages.size()));
    put_u32(out, uint32_t(index.entries.size()));
    put_u32(out, uint32_t(index.copies.size()));
    for (const index_package& p : index.packages) {
        put_cstring(out, p.name);
        put_u32(out, uint32_t(p.levels.size()));
        for (const std::string& l : p.levels)
            put_cstring(out, l);
        put_u32(out, 0);
    }
    // Positions in this list are the indices that first_child and a copy's `primary` refer to, so
    // the order must be kept.
    for (const index_entry& e : index.entries)
        put_entry(out, e);
    // Copies have a fixed 20 bytes and no name; `primary` leads to the entry that has it.
    for (const index_copy& c : index.copies) {
        put_u16(out, c.flags);
        put_u16(out, c.package);
        put_u32(out, c.offset);
        put_u32(out, c.size);
        put_u32(out, c.stored_size);
        put_u32(out, c.primary);
    }
    return out;
}

// Shares the header and the three count words with the base index, but names exactly one package
// and lists no copies.
bytes write_patch_index(const patch_index& index) {
    bytes out;
    put_header(out, index.header);
    put_u32(out, 0);
    put_u32(out, uint32_t(index.entries.size()));
    put_u32(out, 0);
    put_cstring(out, index.package);
    put_u32(out, 0);
    for (const index_entry& e : index.entries)
        put_entry(out, e);
    return out;
}

// Empty output stands for failure as well as for empty input, so callers must treat it as "not
// packed".
bytes lz4_pack(const uint8_t* data, size_t size) {
    bytes out;
    if (size == 0 || size > 0xFFFFFFFFu) return out;
    // Later blocks may refer back to earlier input, so the whole copy has to stay in place until
    // the stream is done.
    std::vector<char> input(data, data + size);
    lz4_stream* s = lz4_stream_create(input.data());
    if (!s) return out;
    bytes block(lz4_block_bound_framed(lz4_max_block));
    // With blocks of 196608 bytes, 500000 bytes are packed as 196608, 196608 and 106784.
    for (size_t pos = 0; pos < size; pos += lz4_max_block) {
        const uint32_t n = uint32_t(size - pos < lz4_max_block ? size - pos : lz4_max_block);
        const uint32_t packed = lz4_stream_compress_continue(s, input.data() + pos, block.data(), n);
        // The blocks so far are dropped so that a partial result is not taken for the file.
        // Breaking out, rather than returning, still frees the stream.
        if (packed == 0) {
            out.clear();
            break;
        }
        out.insert(out.end(), block.begin(), block.begin() + packed);
    }
    lz4_stream_free(s);
    return out;
}

// The engine's own id, so the packer cannot key records differently from the lookup.
uint32_t config_record_id(const std::string& path) {
    return config_path_id(path.c_str());
}

// Records follow each other without count or padding: payloads of 5 and 3 bytes give 24 bytes, the
// second record starting at 13. parse_records reads the same layout.
bytes write_config_records(const std::vector<config_record>& records) {
    bytes out;
    for (const config_record& r : records) {
        put_u32(out, config_record_id(r.path));
        put_u32(out, uint32_t(r.payload.size()));
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

bool is_typed_data_path(const std::string& path) {
    const std::string l = lower(path);
    const std::string prefix = "content\\scripts\\";
    // The length must exceed 20, so "content\scripts\.bin" with no name before the extension does
    // not count. The test also keeps the subtraction below from wrapping.
    return l.size() > prefix.size() + 4 && l.compare(0, prefix.size(), prefix) == 0 &&
           l.compare(l.size() - 4, 4, ".bin") == 0;
}

bool write_host_file(const std::string& path, const bytes& data, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(error, "cannot create '" + path + "': " + std::strerror(errno));
    const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first in the condition so that the file is closed even after a failed write;
    // buffered data may also fail only at this point.
    if (std::fclose(f) != 0 || !ok) return fail(error, "cannot write '" + path + "'");
    return true;
}

bool read_host_file(const std::string& path, bytes* data, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(error, "cannot open '" + path + "': " + std::strerror(errno));
    data->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so the stream has to be asked which it was
    // before it is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return fail(error, "cannot read '" + path + "'");
    if (data->size() > 0xFFFFFFFFu) return fail(error, "'" + path + "' is 4 GiB or larger");
    return true;
}

bool valid_content_path(const std::string& path, std::string* why) {
    if (path.empty()) return fail(why, "an empty path");
    if (path.size() >= 260) return fail(why, "longer than 259 characters");
    size_t start = 0;
    for (;;) {
        const size_t sep = path.find('\\', start);
        const std::string part =
            path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        // Catches leading, trailing and doubled separators alike, as each leaves a component of no
        // length.
        if (part.empty()) return fail(why, "an empty name");
        if (part == "." || part == "..") return fail(why, "a '.' or '..' name");
        // The name and its terminator must fit the length byte that put_entry writes.
        if (part.size() > 254) return fail(why, "a name longer than 254 bytes");
        if (part.find('\0') != std::string::npos || part.find('/') != std::string::npos)
            return fail(why, "a name with a NUL or a slash");
        if (sep == std::string::npos) return true;
        start = sep + 1;
    }
}

bool content_tree::add_file(const std::string& path, bytes data, std::string* error) {
    std::string why;
    if (!valid_content_path(path, &why)) return fail(error, "bad content path '" + path + "': " + why);
    if (data.size() > 0xFFFFFFFFu) return fail(error, "'" + path + "' is 4 GiB or larger");
    // emplace leaves an existing entry untouched, so on a duplicate the first file stays in the
    // tree.
    if (!files_.emplace(path, std::move(data)).second) return fail(error, "'" + path + "' is added twice");
    return true;
}

// Stops at the first failure; files added before it remain in the tree.
bool content_tree::add_host_folder(const std::string& host, const std::string& prefix, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(host, ec)) return fail(error, "'" + host + "' is not a folder");
    fs::recursive_directory_iterator it(host, fs::directory_options::none, ec), done;
    if (ec) return fail(error, "cannot list '" + host + "': " + ec.message());
    for (; it != done; it.increment(ec)) {
        if (ec) return fail(error, "cannot list '" + host + "': " + ec.message());
        // Folders are not recorded themselves, so an empty one leaves no trace in the content.
        if (!it->is_regular_file(ec)) continue;
        // generic_string gives forward slashes on any host, and the loop turns them into the
        // content form. With prefix "content", "maps/a.bin" below the host folder becomes
        // "content\maps\a.bin".
        std::string rel = fs::relative(it->path(), host, ec).generic_string();
        for (char& c : rel)
            if (c == '/') c = '\\';
        const std::string path = prefix.empty() ? rel : prefix + "\\" + rel;
        bytes data;
        if (!read_host_file(it->path().string(), &data, error)) return false;
        if (!add_file(path, std::move(data), error)) return false;
    }
    return true;
}

// Works in stages: records, tree, entry numbers, packing, placing, copies, then output. The tree
// itself is not changed, so it can be written again.
bool content_tree::write(const std::string& out, const tree_options& options, std::string* error) const {
    std::vector<config_record> records;
    std::map<std::string, const bytes*> files = split_records(files_, options.config_records, &records);
    bytes config;
    if (!records.empty()) {
        // The gathered records need this path for themselves and would replace the file of that
        // name.
        if (files.count("content\\config.bin"))
            return fail(error, "content\\config.bin exists besides typed data files");
        config = write_config_records(records);
        // From here config.bin is treated like any other file, including compression. `config`
        // must not change or go away before the packages are written.
        files["content\\config.bin"] = &config;
    }
    node root;
    if (!build_tree(files, root, error)) return false;
    // The root comes first so that it gets entry 0.
    std::vector<const node*> order{&root};
    lay_out(order);

    base_index index;
    index.entries.resize(order.size());
    std::map<std::string, uint32_t> entry_of;
    for (size_t i = 0; i < order.size(); ++i) {
        const node* n = order[i];
        index_entry& e = index.entries[i];
        e.name = n->name;
        e.key = name_key(n->name, i);
        entry_of[n->path] = uint32_t(i);
        if (n->folder) {
            if (n->children.size() > 0xFFFF)
                return fail(error, "'" + n->path + "' has more than 65535 entries");
            e.flags = flag_folder;
            e.child_count = uint16_t(n->children.size());
        }
    }
    // Replays the order lay_out used. The root is entry 0, so its children start at 1; if that is
    // one folder with two files, the folder's children start at 2 and `next` moves on to 4.
    for (size_t i = 0, next = 1; i < order.size(); ++i) {
        if (!order[i]->folder) continue;
        index.entries[i].first_child = uint32_t(next);
        next += order[i]->children.size();
    }

    // Packages: the general ones in path order, then one per level.
    struct item {
        const stored_file* file;
        uint32_t entry;
        bool copy;
    };
    std::vector<stored_file> stored;
    stored.reserve(files.size());
    for (const auto& [path, data] : files)
        stored.push_back(store(path, *data, options.lz4));

    // There is one general package even if every file belongs to a level; content0 is then written
    // empty.
    std::vector<std::vector<item>> general(1);
    std::vector<std::vector<item>> level_packages(options.levels.size());
    uint64_t general_bytes = 0;
    for (const stored_file& f : stored) {
        const uint32_t entry = entry_of[*f.path];
        bool placed = false;
        for (size_t l = 0; l < options.levels.size() && !placed; ++l) {
            // The closing backslash keeps level "l01" from taking the files of "l010".
            const std::string prefix = "content\\maps\\" + options.levels[l] + "\\";
            if (f.path->compare(0, prefix.size(), prefix) == 0) {
                level_packages[l].push_back({&f, entry, false});
                placed = true;
            }
        }
        if (placed) continue;
        // The first test lets a file larger than the limit have a package without leaving an empty
        // one before it. With a limit of 100, stored sizes 60, 50 and 200 give three packages.
        if (general_bytes && general_bytes + f.stored_size() > options.package_bytes) {
            general.emplace_back();
            general_bytes = 0;
        }
        general.back().push_back({&f, entry, false});
        general_bytes += f.stored_size();
    }
    std::vector<std::vector<item>> packages = general;
    for (size_t l = 0; l < level_packages.size(); ++l) {
        // Also met when a level is given twice, since the first mention takes all its files.
        if (level_packages[l].empty())
            return fail(error, "no files below content\\maps\\" + options.levels[l]);
        // Level packages go behind the general ones, so a package's number tells below which level
        // it belongs to.
        packages.push_back(level_packages[l]);
    }
    if (packages.size() > vfs_max_packages) return fail(error, "more than 127 packages");

    for (const auto& copy : options.copies) {
        const std::string& file = copy.first;
        const std::string& after = copy.second;
        const auto f =
            std::find_if(stored.begin(), stored.end(), [&](const stored_file& s) { return *s.path == file; });
        if (f == stored.end()) return fail(error, "--copy: no file '" + file + "' in the tree");
        // Without `after` the file itself serves to find the package the copy goes into.
        const std::string& anchor = after.empty() ? file : after;
        size_t pk = packages.size(), at = 0;
        for (size_t p = 0; p < packages.size() && pk == packages.size(); ++p)
            for (size_t i = 0; i < packages[p].size(); ++i)
                if (*packages[p][i].file->path == anchor && !packages[p][i].copy) {
                    pk = p;
                    at = i + 1;
                }
        if (pk == packages.size()) return fail(error, "--copy: no file '" + anchor + "' in the tree");
        // Copies are placed after the split into packages, so they may carry a package past the
        // chosen size; the 4 GiB check still applies.
        if (after.empty()) at = packages[pk].size();
        // "--copy a=c" followed by "--copy b=c" therefore stores c, a, b.
        while (at < packages[pk].size() && packages[pk][at].copy)
            ++at; // earlier copies after the same file stay first
        packages[pk].insert(packages[pk].begin() + long(at), item{&*f, entry_of[file], true});
    }

    std::error_code ec;
    // The first change on disk: failures up to here leave the output folder as it was. An existing
    // folder is no error.
    fs::create_directories(out, ec);
    if (ec) return fail(error, "cannot create '" + out + "': " + ec.message());
    for (size_t p = 0; p < packages.size(); ++p) {
        index_package ip;
        ip.name = "content" + std::to_string(p);
        // Inverts the order packages were joined in: with two general packages, package 3 belongs
        // to the second level.
        if (p >= general.size()) ip.levels.push_back(options.levels[p - general.size()]);
        index.packages.push_back(ip);
        bytes data;
        for (const item& it : packages[p]) {
            if (data.size() + it.file->stored_size() > 0xFFFFFFFFull)
                return fail(error, "package " + ip.name + " would pass 4 GiB (use --package-size)");
            // Taken before the bytes are appended, so it points at the file's first byte.
            const uint32_t offset = uint32_t(data.size());
            data.insert(data.end(), it.file->stored().begin(), it.file->stored().end());
            if (it.copy) {
                // A copy is listed apart and leaves the entry alone, which goes on naming the
                // primary place.
                index.copies.push_back(
                    {0, uint16_t(p), offset, it.file->size(), it.file->stored_size(), it.entry});
            } else {
                index_entry& e = index.entries[it.entry];
                e.package = uint16_t(p);
                e.offset = offset;
                e.size = it.file->size();
                e.stored_size = it.file->stored_size();
            }
        }
        if (!write_host_file(folder_path(out, ip.name), data, error)) return false;
    }
    // Comes last because the entries get their package and offset in the loop above.
    return write_host_file(folder_path(out, "content.vfx"), write_base_index(index), error);
}

bool content_tree::write_patch(const std::string& out, const tree_options& options, uint32_t* patch_number,
                               std::string* error) const {
    if (!options.levels.empty() || !options.copies.empty())
        return fail(error, "a patch has one package and no copies (--level and --copy do not apply)");
    std::string root_path = out;
    if (!root_path.empty() && root_path.back() != '/') root_path += '/';
    // Mounted to learn which folders exist, to read the current config.bin and to find the next
    // package number.
    vfs base(root_path.c_str());
    if (base.table_size(0) == 0) return fail(error, "no content.vfx to patch in '" + out + "'");
    uint32_t number = 0;
    std::error_code ec;
    // Takes the first number not in use: with patch.vfx0 and patch.vfx1 present this is 2.
    while (number < vfs_patch_count && fs::exists(folder_path(out, "patch.vfx" + std::to_string(number)), ec))
        ++number;
    if (number == vfs_patch_count) return fail(error, "'" + out + "' already holds seven patches");

    std::vector<config_record> records;
    std::map<std::string, const bytes*> files = split_records(files_, options.config_records, &records);
    bytes config;
    if (!records.empty()) {
        // The patch's records come first, so they win; the base's others follow.
        std::vector<uint32_t> ids;
        for (const config_record& r : records)
            ids.push_back(config_record_id(r.path));
        config = write_config_records(records);
        // The patch's config.bin replaces the old file as a whole, so records it does not carry
        // over would be lost. If there is no old file, the new records stand alone.
        if (ref_ptr<memory_reader> old = base.read_file("content\\config.bin")) {
            for (const auto& [id, payload] : parse_records(old->data, size_t(old->size))) {
                if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
                put_u32(config, id);
                put_u32(config, uint32_t(payload.size()));
                config.insert(config.end(), payload.begin(), payload.end());
            }
        }
        files["content\\config.bin"] = &config;
    }
    if (files.empty()) return fail(error, "the patch holds no files");
    node root;
    if (!build_tree(files, root, error)) return false;
    // Unlike the base, a patch has no root entry: its list starts with the top folders themselves.
    std::vector<const node*> order;
    for (const auto& [name, child] : root.children) {
        if (!child.folder)
            return fail(error, "'" + child.path + "': a patch cannot add files at the top of the tree");
        order.push_back(&child);
    }
    lay_out(order);

    patch_index index;
    // One above the highest number mounted, so the new package does not take the name of one in
    // use.
    index.package = "content" + std::to_string(base.max_number() + 1);
    index.entries.resize(order.size());
    std::vector<stored_file> stored;
    stored.reserve(order.size());
    bytes data;
    // The top folders fill the first places, so with two of them the first children start at 2.
    for (size_t i = 0, next = root.children.size(); i < order.size(); ++i) {
        const node* n = order[i];
        index_entry& e = index.entries[i];
        if (n->folder) {
            if (n->children.size() > 0xFFFF)
                return fail(error, "'" + n->path + "' has more than 65535 entries");
            // Looks for the full path in the mounted tree. An existing "content\maps" is stored
            // under that whole path; a new folder "content\maps\new" is stored as "new", with the
            // end-of-chain flag added, among its parent's children.
            const vfs_entry* existing = base.find_entry(0, 0, n->path.c_str(), false);
            if (existing && !existing->is_folder())
                return fail(error, "'" + n->path + "' is a file in the content tree");
            // An overlay stores the whole path as its name, behind a length byte.
            if (existing && n->path.size() > 254)
                return fail(error,
                            "'" + n->path + "': a folder path longer than 254 bytes cannot be overlaid");
            // A path without a backslash has no parent in the patch that a new folder could hang
            // below.
            if (!existing && n->path.find('\\') == std::string::npos)
                return fail(error, "'" + n->path + "': a patch cannot add folders at the top of the tree");
            // Folders of the tree are overlaid by their full path; new ones hang below their parent.
            e = index_entry::folder(existing ? n->path : n->name, uint32_t(next),
                                    uint16_t(n->children.size()), existing ? 0 : flag_end_of_chain);
            if (!n->children.size()) e.first_child = 0;
            next += n->children.size();
        } else {
            stored.push_back(store(n->path, *n->data, options.lz4));
            const stored_file& f = stored.back();
            if (data.size() + f.stored_size() > 0xFFFFFFFFull)
                return fail(error, "the patch package would pass 4 GiB");
            // Package 0 here means the patch's own single package, not content0.
            e = index_entry::file(n->name, 0, uint32_t(data.size()), f.size(), f.stored_size());
            data.insert(data.end(), f.stored().begin(), f.stored().end());
        }
        // Set after `e` was assigned, which would reset it, and from e.name, since an overlay's
        // stored name is the whole path.
        e.key = name_key(e.name, i);
    }
    // All lookups are done by now, and the tree is let go before files are added to its folder.
    base.unmount();
    // The package goes first: if it cannot be written, no index refers to it and the patch number
    // stays free.
    if (!write_host_file(folder_path(out, index.package), data, error)) return false;
    if (!write_host_file(folder_path(out, "patch.vfx" + std::to_string(number)), write_patch_index(index),
                         error))
        return false;
    if (patch_number) *patch_number = number;
    return true;
}

} // namespace vfx
