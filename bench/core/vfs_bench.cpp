// Reading and unpacking every file of a 64 MB packed tree through the virtual file system, against
// reading the same package bytes with plain positioned reads and decoding them with the raw LZ4
// safe decoder. Both run over the same files in the same order with a warm page cache.
#include "core/vfs/vfs.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"

namespace {

// Where one file lies inside the packages, copied from the file system's own entry so that the
// baseline reads it without a lookup. The baseline takes equal size and stored_size to mean the
// bytes were stored unpacked.
struct packed_file {
    std::string path;
    uint16_t package;
    uint32_t offset, size, stored_size;
};

// The tree: files of 4 KB to 2 MB of compressible text, 64 MB in all, stored packed.
class bench_tree {
  public:
    // Writes the tree and notes where each file landed. On failure it returns early with files
    // still empty, the one sign both benchmarks check before they run.
    bench_tree() {
        if (!folder.ok()) return;
        root = folder.root();
        // The fixed seed gives the same sizes and bytes on each run.
        std::mt19937 rng(7);
        static const char* words[] = {
            "content\\textures\\", "diffuse", "normal_map", "0.500000", "mip", "\r\n"};
        vfx::content_tree tree;
        size_t total = 0;
        // The sum is tested before a file is added, so the last file may carry the total past 64
        // MB. Sizes are powers of two: a draw of 3 gives 4096 << 3 = 32,768 bytes.
        for (int i = 0; total < (64u << 20); ++i) {
            size_t n = size_t(4096) << (rng() % 10);
            vfx::bytes b;
            b.reserve(n);
            while (b.size() < n) {
                // About one step in three adds a single random byte, the rest a word cut off at n:
                // the words repeat and compress, the stray bytes break up the matches.
                if (rng() % 3 == 0) {
                    b.push_back(uint8_t(rng()));
                } else {
                    for (const char* w = words[rng() % 6]; *w && b.size() < n; ++w)
                        b.push_back(uint8_t(*w));
                }
            }
            total += n;
            const std::string path =
                "content\\set" + std::to_string(i % 8) + "\\file" + std::to_string(i) + ".dat";
            tree.add_file(path, std::move(b), nullptr);
            paths.push_back(path);
        }
        vfx::tree_options o;
        o.lz4 = true;
        o.package_bytes = 16u << 20;
        std::string error;
        if (!tree.write(root, o, &error)) {
            std::fprintf(stderr, "vfs bench: %s\n", error.c_str());
            root.clear();
            return;
        }
        vfs v(root.c_str());
        for (const std::string& p : paths) {
            const vfs_entry* e = v.find_entry(0, 0, p.c_str(), false);
            // A path that is not found stays out of both the list and the byte total, so unpacked
            // equals the sum of the sizes the benchmarks read.
            if (e) files.push_back({p, e->package, e->offset, e->size, e->stored_size});
            unpacked += e ? e->size : 0;
        }
        package_count = v.package_count();
    }
    test_support::temp_folder folder{"orvel-vfs-bench"};
    std::string root;
    std::vector<std::string> paths;
    std::vector<packed_file> files;
    uint16_t package_count = 0;
    uint64_t unpacked = 0;
};

bench_tree& tree() {
    // Built on the first call and shared by both benchmarks, so the tree is written once and its
    // folder object lives until the process exits.
    static bench_tree t;
    return t;
}

void vfs_read_tree_64mb_ours(benchmark::State& state) {
    bench_tree& t = tree();
    if (t.files.empty()) {
        state.SkipWithError("no tree");
        return;
    }
    vfs v(t.root.c_str());
    for (auto _ : state) {
        for (const packed_file& f : t.files) {
            ref_ptr<memory_reader> r = v.read_file(f.path.c_str());
            if (!r) {
                state.SkipWithError("a read failed");
                return;
            }
            benchmark::DoNotOptimize(r->data[r->size - 1]);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.unpacked));
}

void vfs_read_tree_64mb_baseline(benchmark::State& state) {
    bench_tree& t = tree();
    if (t.files.empty()) {
        state.SkipWithError("no tree");
        return;
    }
    // Indexed by package number, so the order of opening matters. A failed open leaves -1 here and
    // shows up as a failed read below.
    std::vector<int> fds;
    for (uint16_t p = 0; p < t.package_count; ++p)
        fds.push_back(::open((t.root + "content" + std::to_string(p)).c_str(), O_RDONLY));
    // One reused output buffer: the baseline pays for no allocation at all.
    uint32_t largest = 0, largest_stored = 0;
    for (const packed_file& f : t.files) {
        largest = f.size > largest ? f.size : largest;
        largest_stored = f.stored_size > largest_stored ? f.stored_size : largest_stored;
    }
    std::vector<char> stored(largest_stored), output(largest);
    for (auto _ : state) {
        for (const packed_file& f : t.files) {
            if (::pread(fds[f.package], stored.data(), f.stored_size, off_t(f.offset)) !=
                ssize_t(f.stored_size)) {
                state.SkipWithError("a read failed");
                return;
            }
            char* out = output.data();
            if (f.size == f.stored_size) {
                std::memcpy(out, stored.data(), f.size);
            } else {
                // Blocks of one stream: each may refer back into the output before it.
                uint32_t in = 0, produced = 0;
                // Each block starts with 8 bytes: its length including them, then its unpacked
                // length. With total 5,008 and n 16,384, 5,000 packed bytes start at in + 8 and
                // the next block at in + 5,008.
                while (in < f.stored_size) {
                    uint32_t total, n;
                    std::memcpy(&total, stored.data() + in, 4);
                    std::memcpy(&n, stored.data() + in + 4, 4);
                    // The first block has no history. Later ones pass the output so far as the
                    // dictionary, which ends right where the new block is written.
                    const int got =
                        produced == 0
                            ? LZ4_decompress_safe(stored.data() + in + 8, out, int(total - 8), int(n))
                            : LZ4_decompress_safe_usingDict(stored.data() + in + 8, out + produced,
                                                            int(total - 8), int(n), out, int(produced));
                    if (got != int(n)) {
                        state.SkipWithError("a block did not decode");
                        return;
                    }
                    produced += n;
                    in += total;
                }
            }
            benchmark::DoNotOptimize(out[f.size - 1]);
        }
    }
    for (int fd : fds)
        ::close(fd);
    // Both benchmarks count unpacked bytes, so their rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.unpacked));
}

BENCHMARK(vfs_read_tree_64mb_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(vfs_read_tree_64mb_baseline)->Unit(benchmark::kMillisecond);

} // namespace
