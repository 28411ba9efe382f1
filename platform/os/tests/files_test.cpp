/*
 * Exercises path_stat, folder_listing, path_remove and the two bounded readers, read_file and
 * open_regular_read, against real entries in a scratch folder. Each test makes its own
 * temp_folder, fills it with files, folders, links or FIFOs through plain POSIX calls, and then
 * checks what the plat functions report. In the test bodies the setup steps mostly use ASSERT, so
 * that expectations do not run against a half-built tree, while the results under test use EXPECT,
 * so that one mismatch does not hide the next.
 */
#include "platform/os/os_files.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A failed ASSERT here returns from this helper only: the failure is recorded, but the calling
// test goes on. An empty text gives an empty file, and an existing file is truncated.
void put_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Drains the listing until next() gives null, copying each name into a string. The sort is needed
// because the system returns folder entries in no fixed order. A folder that cannot be opened
// yields an empty vector, since next() is null from the start.
std::vector<std::string> listed(const std::string& folder) {
    std::vector<std::string> out;
    plat::folder_listing l(folder.c_str());
    while (const char* n = l.next())
        out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(path_stat, tellsFilesFoldersLinksAndNothingApart) {
    test_support::temp_folder dir{"orvel-os"};
    put_file(dir / "f", "12345");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    // A relative link target is resolved from the folder that holds the link, so "f" means the
    // file made above whatever the current directory is.
    ASSERT_EQ(symlink("f", (dir / "to_file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    // A last-write time with nanoseconds, so that the conversion is seen whole.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);

    const plat::path_info f = plat::path_stat((dir / "f").c_str());
    EXPECT_EQ(f.kind, plat::path_kind::file);
    EXPECT_EQ(f.size, 5u);
    // 1600000000 s times 10^9 plus 123456789 ns gives this value. A conversion that kept whole
    // seconds only would end in nine zeros.
    EXPECT_EQ(f.modified_ns, 1600000000123456789ll);
    EXPECT_EQ(plat::path_stat((dir / "d").c_str()).kind, plat::path_kind::folder);
    EXPECT_EQ(plat::path_stat((dir / "none").c_str()).kind, plat::path_kind::missing);
    // The path runs through a regular file, so the system reports "not a directory" and not "no
    // such entry". Both count as missing.
    EXPECT_EQ(plat::path_stat((dir / "f/below").c_str()).kind, plat::path_kind::missing);
    EXPECT_EQ(plat::path_stat(nullptr).kind, plat::path_kind::missing);

    // Links: followed by default, seen themselves when asked.
    EXPECT_EQ(plat::path_stat((dir / "to_file").c_str()).kind, plat::path_kind::file);
    EXPECT_EQ(plat::path_stat((dir / "to_file").c_str()).size, 5u);
    EXPECT_EQ(plat::path_stat((dir / "to_file").c_str(), false).kind, plat::path_kind::link);
    // Followed, a link without a target is missing; looked at itself, in the next check, it is a
    // link. A caller that wants to know whether a name is taken has to pass false.
    EXPECT_EQ(plat::path_stat((dir / "dangling").c_str()).kind, plat::path_kind::missing);
    EXPECT_EQ(plat::path_stat((dir / "dangling").c_str(), false).kind, plat::path_kind::link);
    EXPECT_EQ(plat::path_stat((dir / "f").c_str(), false).kind, plat::path_kind::file);
}

TEST(folder_listing, namesEveryEntryOnceWithoutTheDotEntries) {
    test_support::temp_folder dir{"orvel-os"};
    EXPECT_EQ(listed(dir.path()), std::vector<std::string>{});
    put_file(dir / "b.txt", "");
    put_file(dir / ".hidden", "");
    ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0755), 0);
    put_file(dir / "Sub/inner", "");
    // The order is by byte value: '.' is 0x2e, 'S' is 0x53 and 'b' is 0x62. "inner" is absent
    // because the listing does not descend into subfolders.
    EXPECT_EQ(listed(dir.path()), (std::vector<std::string>{".hidden", "Sub", "b.txt"}));

    // A listing that failed to open can still be asked for names and gives null at once, so a loop
    // such as the one in listed() needs no check of is_open() first.
    plat::folder_listing missing((dir / "none").c_str());
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.next(), nullptr);
    plat::folder_listing of_a_file((dir / "b.txt").c_str());
    EXPECT_FALSE(of_a_file.is_open());
    EXPECT_EQ(of_a_file.next(), nullptr);
}

TEST(path_remove, removesFilesLinksAndEmptyFoldersOnly) {
    test_support::temp_folder dir{"orvel-os"};
    put_file(dir / "f", "x");
    ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "full").c_str(), 0755), 0);
    put_file(dir / "full/x", "x");
    ASSERT_EQ(symlink("f", (dir / "link").c_str()), 0);

    EXPECT_TRUE(plat::path_remove((dir / "link").c_str()));
    // Passing false looks at the link itself, so missing means that the link is gone and not just
    // that its target cannot be reached.
    EXPECT_EQ(plat::path_stat((dir / "link").c_str(), false).kind, plat::path_kind::missing);
    EXPECT_EQ(plat::path_stat((dir / "f").c_str()).kind, plat::path_kind::file); // the target stays
    EXPECT_TRUE(plat::path_remove((dir / "f").c_str()));
    EXPECT_FALSE(plat::file_exists(dir / "f"));
    EXPECT_TRUE(plat::path_remove((dir / "empty").c_str()));
    EXPECT_FALSE(plat::file_exists(dir / "empty"));
    EXPECT_TRUE(plat::path_remove((dir / "none").c_str())); // nothing there: nothing to do

    // Removal is not recursive: a folder with an entry in it is refused, and the entry stays.
    EXPECT_FALSE(plat::path_remove((dir / "full").c_str()));
    EXPECT_TRUE(plat::file_exists(dir / "full/x"));
    EXPECT_FALSE(plat::path_remove(nullptr));
}

} // namespace

// Every whole-file reader of the user's files goes through these two: anything but a regular file
// is refused at once (a FIFO without a writer would otherwise block the open for ever), and so is a
// file above the reader's limit, before a byte is read.
TEST(read_file, refusesWhatIsNotARegularFileOrAboveItsLimitWithoutWaiting) {
    test_support::temp_folder dir{"orvel-os"};
    put_file(dir / "small", "12345");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A link to an endless character device: reading it until end of file would not finish, so the
    // type has to be checked before any read.
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
    // The type check must apply to what the link leads to, or this row would reach the FIFO and
    // block.
    ASSERT_EQ(symlink("fifo", (dir / "to_fifo").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    // A sparse file: large on paper, nothing on the disk.
    {
        const int fd = open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // 3 << 30 is 3 GiB. The cast comes before the shift because the result does not fit a
        // 32-bit int. The size has to stay above default_read_limit for the "sparse" row to hold.
        ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
        close(fd);
    }
    struct row {
        const char* name;
        uint64_t limit;
        bool read;
        plat::read_refusal why;
    };
    // The limit is inclusive: the 5-byte file is read with a limit of 5 and refused with a limit
    // of 4.
    const row rows[] = {
        {"small", plat::default_read_limit, true, plat::read_refusal::none},
        {"small", 5, true, plat::read_refusal::none},
        {"small", 4, false, plat::read_refusal::too_large},
        {"missing", plat::default_read_limit, false, plat::read_refusal::missing},
        {"fifo", plat::default_read_limit, false, plat::read_refusal::not_a_file},
        {"to_fifo", plat::default_read_limit, false, plat::read_refusal::not_a_file},
        {"zero", plat::default_read_limit, false, plat::read_refusal::not_a_file},
        {"folder", plat::default_read_limit, false, plat::read_refusal::not_a_file},
        {"sparse", plat::default_read_limit, false, plat::read_refusal::too_large},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both outputs start with values that no row expects, so the checks show that the call
        // sets them: a refusal has to clear the string, and a success has to set the reason to
        // none.
        std::string out = "left over";
        plat::read_refusal why = plat::read_refusal::failed;
        EXPECT_EQ(plat::read_file(dir / r.name, &out, r.limit, &why), r.read);
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(out, r.read ? "12345" : "");

        uint64_t size = 0;
        why = plat::read_refusal::failed;
        // The second reader must give the same verdict as read_file for the same row. On success
        // the caller owns the stream and closes it.
        std::FILE* f = plat::open_regular_read((dir / r.name).c_str(), r.limit, &size, &why);
        EXPECT_EQ(f != nullptr, r.read);
        EXPECT_EQ(why, r.why);
        if (f) {
            EXPECT_EQ(size, 5u);
            // The buffer is larger than the file, so a count of 5 shows that the stream starts at
            // the first byte and ends where the reported size says.
            char buf[8] = {};
            EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
            std::fclose(f);
        }
    }
    // A file whose size the system reports as 0 still stops at the limit.
    std::string out;
    plat::read_refusal why = plat::read_refusal::none;
    // With a reported size of 0 the check before reading passes, so the limit of 16 has to be
    // enforced while the bytes arrive. What was read up to then is not handed out.
    EXPECT_FALSE(plat::read_file("/proc/self/status", &out, 16, &why));
    EXPECT_EQ(why, plat::read_refusal::too_large);
    EXPECT_TRUE(out.empty());
    EXPECT_STREQ(plat::read_refusal_text(plat::read_refusal::not_a_file), "is not a regular file");
}
