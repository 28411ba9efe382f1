// vfxpack: packs a folder of loose content files into the packed content the engine mounts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "tools/vfxpack/vfx_writer.h"

namespace {

// Goes to stdout when asked for with --help, and to stderr behind the reason when bad_usage
// refuses a command line.
const char usage[] =
    "usage: vfxpack build <source folder> <output folder> [options]\n"
    "       vfxpack patch <source folder> <output folder> [options]\n"
    "       vfxpack list <output folder>\n"
    "\n"
    "build   writes content.vfx and its package files from the files below the source folder\n"
    "patch   writes the next patch index (patch.vfx0 to patch.vfx6) and its package over the content\n"
    "        already in the output folder: its folders overlay the tree, its files add or replace\n"
    "list    prints every file of the mounted tree with its size and where it is stored\n"
    "\n"
    "options:\n"
    "  --prefix <path>        content path the source folder stands for (for example content)\n"
    "  --lz4                  store files as LZ4 blocks where that makes them smaller\n"
    "  --package-size <MB>    start a new package after this many megabytes (build, default 1024)\n"
    "  --level <name>         a package of its own for content\\maps\\<name>\\ (build, repeatable)\n"
    "  --copy <path>[=<after>]  store one more copy of a file, right after another file (build,\n"
    "                         repeatable); without <after> at the end of the file's package\n"
    "  --no-config            keep content\\scripts\\*.bin as files instead of content\\config.bin records\n"
    "  --also <folder>        one more source folder under the same prefix, such as the content\n"
    "                         compiler's output (repeatable); a file present twice is refused\n";

// Returns 2 so that main can return the call directly; work that fails after the command line was
// accepted returns 1.
int bad_usage(const char* why) {
    std::fprintf(stderr, "vfxpack: %s\n\n%s", why, usage);
    return 2;
}

// Gives an argument the form content paths have, so "content/maps/" becomes "content\maps".
// Trailing separators must go because valid_content_path refuses empty names.
std::string backslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    while (!s.empty() && s.back() == '\\')
        s.pop_back();
    return s;
}

// A folder may be reached through several overlays; each path is printed once.
void list_folder(vfs& v, uint32_t table, uint32_t folder, const std::string& path, int depth,
                 std::set<std::string>& seen) {
    const vfs_entry* f = v.table_entry(table, folder);
    // The limit counts overlay links as well as folder levels, so a chain of links that loops ends
    // instead of recursing without bound.
    if (!f || depth > 64) return;
    // The overlay chain newest first, then the folder's own children; a name seen once hides the rest.
    if (f->link_table && !(f->flags & vfs_flag_end_of_chain))
        list_folder(v, f->link_table, f->link_index, path, depth + 1, seen);
    // Child indices refer to the table the folder itself is in, which is why the same table number
    // goes down with each subfolder.
    for (uint32_t i = f->first_child; i < f->first_child + f->child_count; ++i) {
        const vfs_entry* e = v.table_entry(table, i);
        if (!e || !e->name.c_str()) continue;
        const std::string p = path.empty() ? e->name.c_str() : path + "\\" + e->name.c_str();
        if (e->is_folder()) {
            list_folder(v, table, i, p, depth + 1, seen);
            continue;
        }
        uint32_t found = 0;
        // Prints an entry if a lookup of its path from the root ends at this very entry, so a base
        // file replaced by a patch is passed over. The path enters `seen` only after that test;
        // otherwise a hidden version could use up the path before the visible one is reached.
        if (v.find_entry(0, 0, p.c_str(), false, &found) != e || !seen.insert(p).second) continue;
        const vfs_package* pk = v.package(e->package);
        std::printf("%10u %10u  %-10s %10u  %s\n", e->size, e->stored_size,
                    pk && pk->name.c_str() ? pk->name.c_str() : "-", e->offset, p.c_str());
    }
}

} // namespace

// The whole command line is checked before build or patch touches a folder. Both then collect
// their files in one content_tree and differ only in how it is written.
int main(int argc, char** argv) {
    log_add_listener(&log_stderr_listener); // damaged indexes are reported through the log
    if (argc < 2) return bad_usage("no command");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (command == "list") {
        // The empty argument is refused here because back() below needs at least one character.
        if (argc != 3 || !*argv[2]) return bad_usage("list takes one folder");
        std::string root = argv[2];
        if (root.back() != '/') root += '/';
        vfs v(root.c_str());
        // Table 0 is the base index. Without it there is no root folder to start the listing from.
        if (v.table_size(0) == 0) {
            std::fprintf(stderr, "vfxpack: no content.vfx could be mounted in '%s'\n", argv[2]);
            return 1;
        }
        std::printf("%10s %10s  %-10s %10s  %s\n", "size", "stored", "package", "offset", "path");
        std::set<std::string> seen;
        // Starts at the root entry with an empty path, which list_folder takes as the sign to put
        // no backslash before the first name.
        list_folder(v, 0, 0, "", 0, seen);
        return 0;
    }
    // Tested before the argument count, so a mistyped command is named even when the folders are
    // missing too.
    if (command != "build" && command != "patch")
        return bad_usage(("unknown command '" + command + "'").c_str());
    if (argc < 4) return bad_usage("a source and an output folder are needed");

    const std::string source = argv[2], out = argv[3];
    vfx::tree_options options;
    std::string prefix;
    std::vector<std::string> also;
    // Options begin at 4, behind the program name, the command and the two folders.
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps `i` itself, so the loop does not read the value again as an option. At the end of
        // the command line it gives null and leaves `i` alone.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--lz4") {
            options.lz4 = true;
        } else if (a == "--no-config") {
            options.config_records = false;
        } else if (a == "--also") {
            const char* v = value();
            if (!v || !*v) return bad_usage("--also needs a folder");
            also.push_back(v);
        } else if (a == "--prefix") {
            const char* v = value();
            // An empty prefix is accepted: the files then keep their paths relative to the source
            // folder.
            if (!v) return bad_usage("--prefix needs a path");
            prefix = backslashes(v);
        } else if (a == "--package-size") {
            const char* v = value();
            char* end = nullptr;
            const unsigned long mb = v ? std::strtoul(v, &end, 10) : 0;
            // `end` is set only when there is a value, so the null test comes first. A rest such
            // as the "x" in "12x" is refused. 4095 MB is 4293918720 bytes, still below the 4 GiB
            // that 32-bit offsets can address.
            if (!v || *end || mb == 0 || mb > 4095)
                return bad_usage("--package-size needs megabytes from 1 to 4095");
            options.package_bytes = uint64_t(mb) << 20;
        } else if (a == "--level") {
            const char* v = value();
            if (!v || !*v) return bad_usage("--level needs a level name");
            options.levels.push_back(backslashes(v));
        } else if (a == "--copy") {
            const char* v = value();
            if (!v || !*v) return bad_usage("--copy needs a content path");
            std::string s = v;
            const size_t eq = s.find('=');
            // Without '=' substr takes the whole text. "a/b.bin=a/c.bin" gives "a\b.bin" and
            // "a\c.bin"; plain "a/b.bin" gives an empty second path, which content_tree::write
            // reads as the end of the file's package.
            options.copies.emplace_back(backslashes(s.substr(0, eq)),
                                        eq == std::string::npos ? "" : backslashes(s.substr(eq + 1)));
        } else {
            return bad_usage(("unknown option '" + a + "'").c_str());
        }
    }

    vfx::content_tree tree;
    std::string error;
    if (!tree.add_host_folder(source, prefix, &error)) {
        std::fprintf(stderr, "vfxpack: %s\n", error.c_str());
        return 1;
    }
    // These folders share the prefix, so a relative path found in two of them gives the same
    // content path and add_file fails on the second.
    for (const std::string& folder : also)
        if (!tree.add_host_folder(folder, prefix, &error)) {
            std::fprintf(stderr, "vfxpack: %s\n", error.c_str());
            return 1;
        }
    // Stops before any output is made; an empty source folder is more likely a wrong argument than
    // a wish for empty content.
    if (tree.file_count() == 0) {
        std::fprintf(stderr, "vfxpack: no files below '%s'\n", source.c_str());
        return 1;
    }
    if (command == "build") {
        if (!tree.write(out, options, &error)) {
            std::fprintf(stderr, "vfxpack: %s\n", error.c_str());
            return 1;
        }
        std::printf("vfxpack: %zu files packed into %s\n", tree.file_count(), out.c_str());
        return 0;
    }
    // Receives the number write_patch picked, which is known only after it has looked at the
    // output folder.
    uint32_t number = 0;
    if (!tree.write_patch(out, options, &number, &error)) {
        std::fprintf(stderr, "vfxpack: %s\n", error.c_str());
        return 1;
    }
    std::printf("vfxpack: %zu files written as patch.vfx%u into %s\n", tree.file_count(), number,
                out.c_str());
    return 0;
}
