/*
 * Checks a store of dword and string values, filed under key paths in one text file, through both
 * the results of its calls and the exact text it writes. The fixture selects a file in a scratch
 * folder with key_store_set_file; selecting it again also drops what was loaded, which lets a test
 * read the file as a new process would. Some tests change the file behind the store or write from
 * several threads, because a write has to build on the file's present content and not on an old
 * copy in memory.
 */
#include "platform/os/key_store.h"
#include "platform/os/os_files.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Each doubled backslash is a single separator in the path, so the key has three parts.
const char* const game_key = "Software\\Tollamy-Games\\Orvel Nivra";

class key_store : public testing::Test {
  protected:
    test_support::temp_folder dir_{"orvel-os"};
    std::string file_;

    void SetUp() override {
        ASSERT_TRUE(dir_.ok()) << "no scratch folder";
        // The "store" folder is not made here, so the first write of a test has to create it.
        file_ = dir_ / "store/registry";
        plat::key_store_set_file(file_);
    }
    // The selected file is state of the whole process. It is reset before the fixture's scratch
    // folder goes away.
    void TearDown() override { plat::key_store_set_file(""); }

    // Shows the bytes on disk, past whatever the store holds in memory. A missing file reads as an
    // empty string.
    std::string text() const {
        std::string s;
        plat::read_file(file_, &s);
        return s;
    }
    // Goes around the store, as another program would. The folder has to be made first, because
    // write_file_atomic does not create it.
    void replace_file(const std::string& s) {
        ASSERT_TRUE(plat::make_dirs(dir_ / "store"));
        ASSERT_TRUE(plat::write_file_atomic(file_, s.data(), s.size()));
    }
    // Forgets the loaded state, as a new process would start.
    void reopen() { plat::key_store_set_file(file_); }
};

TEST_F(key_store, dwordAndStringRoundTripThroughTheFile) {
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::missing);
    // A recognisable start value, so that a failed read which wrote to the output would be
    // noticed.
    uint32_t v = 77;
    EXPECT_FALSE(plat::key_store_read_dword(game_key, "BadQuit", &v));
    EXPECT_EQ(v, 77u) << "a failed read leaves the output alone";

    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 10));
    ASSERT_TRUE(plat::key_store_write_string(game_key, "Language", "en"));
    ASSERT_TRUE(plat::key_store_write_dword("Software\\Other", "Big", 0xfffffffeu));
    // This fixes the file format: keys and values in the order they were first written, an empty
    // line between keys, and dwords as eight lower-case hex digits, so 10 becomes 0000000a.
    // 0xfffffffe shows that values above the signed range keep all their bits.
    EXPECT_EQ(text(), "[Software\\Tollamy-Games\\Orvel Nivra]\n"
                      "BadQuit=dword:0000000a\n"
                      "Language=\"en\"\n"
                      "\n"
                      "[Software\\Other]\n"
                      "Big=dword:fffffffe\n");
    // Without this the reads below could be answered from memory and would say nothing about
    // parsing.
    reopen();
    ASSERT_TRUE(plat::key_store_read_dword(game_key, "BadQuit", &v));
    EXPECT_EQ(v, 10u);
    ASSERT_TRUE(plat::key_store_read_dword("Software\\Other", "Big", &v));
    EXPECT_EQ(v, 0xfffffffeu);
    EXPECT_EQ(plat::key_store_type(game_key, "Language"), plat::key_value_type::string);
}

TEST_F(key_store, aStringThatLooksLikeANumberIsNotADword) {
    ASSERT_TRUE(plat::key_store_write_string(game_key, "BadQuit", "1"));
    uint32_t v = 5;
    // The type is stored with the value and no conversion is tried: the text "1" is not read as
    // the number 1, and v keeps its 5.
    EXPECT_FALSE(plat::key_store_read_dword(game_key, "BadQuit", &v));
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::string);
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 1)); // the type changes with the value
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::dword);
}

TEST_F(key_store, namesAndKeyPathsCompareCaseInsensitivelyAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 1));
    uint32_t v = 0;
    EXPECT_TRUE(plat::key_store_read_dword("SOFTWARE\\tollamy-games\\ORVEL NIVRA", "badquit", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(plat::key_store_read_dword("\\Software\\\\Tollamy-Games\\Orvel Nivra\\", "BADQUIT", &v))
        << "outer and doubled separators mean nothing";
    // Found under the first spelling, so the value is replaced and not added a second time. The
    // file still has one key and one line, with the spelling of the first write.
    ASSERT_TRUE(plat::key_store_write_dword("software\\TOLLAMY-GAMES\\orvel nivra", "BADQUIT", 2));
    EXPECT_EQ(text(), "[Software\\Tollamy-Games\\Orvel Nivra]\nBadQuit=dword:00000002\n");
}

TEST_F(key_store, deleteRemovesTheValueAndAnEmptyKeyAndIsTrueWhenAlreadyGone) {
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 1));
    ASSERT_TRUE(plat::key_store_write_dword("Software\\Other", "Keep", 3));
    EXPECT_TRUE(plat::key_store_delete_value(game_key, "badquit"));
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::missing);
    // Deleting asks for a state and not for an action, so a value or key that is already absent
    // counts as success.
    EXPECT_TRUE(plat::key_store_delete_value(game_key, "BadQuit"));
    EXPECT_TRUE(plat::key_store_delete_value("Software\\Nowhere", "X"));
    // BadQuit was the only value under its key, so the key's header line has gone with it.
    EXPECT_EQ(text(), "[Software\\Other]\nKeep=dword:00000003\n");
    reopen();
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::missing);
}

TEST_F(key_store, awkwardNamesAndTextsSurviveTheFile) {
    // Each text or name holds something that has a meaning in the file: quotes, backslashes, line
    // breaks, "=" or brackets. A name such as "a=b" would be cut at its first "=" if it were
    // written as it is.
    struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"quote", "say \"hi\""},
        {"back\\slash", "C:\\Games\\Orvel\\"},
        {"multi", "line one\nline two\r\n"},
        {"a=b", "=dword:00000001"},
        {"[looks like a key]", "]["},
        {"", "the unnamed value"},
        {"empty", ""},
    };
    for (auto& c : cases)
        ASSERT_TRUE(plat::key_store_write_string(game_key, c.name, c.text)) << c.name;
    // The values now have to come back through the parser, which must undo the escaping exactly.
    reopen();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = "unchanged";
        ASSERT_TRUE(plat::key_store_read_string(game_key, c.name, &got));
        EXPECT_EQ(got, c.text);
        uint32_t v;
        EXPECT_FALSE(plat::key_store_read_dword(game_key, c.name, &v));
    }
    std::string unnamed;
    EXPECT_TRUE(plat::key_store_read_string(game_key, nullptr, &unnamed)) << "null names the unnamed value";
    EXPECT_EQ(unnamed, "the unnamed value");
    std::string file = text();
    EXPECT_NE(file.find("\nquote=\"say \\\"hi\\\"\"\n"), std::string::npos);
    // In the file a line break is a backslash followed by a letter, so a value stays on one line
    // and the reader can work line by line.
    EXPECT_NE(file.find("\nmulti=\"line one\\nline two\\r\\n\"\n"), std::string::npos);
    // Key paths are not escaped like values: a line break would split the header line in two, so
    // the write is refused and nothing is stored.
    EXPECT_FALSE(plat::key_store_write_dword("Bad\nKey", "x", 1)) << "a key path with a line break";
    EXPECT_EQ(plat::key_store_type("Bad\nKey", "x"), plat::key_value_type::missing);
}

TEST_F(key_store, corruptLinesAreSkippedAndDroppedAtTheNextRewrite) {
    // One fault per line: nine hex digits are one too many, "00x0" is not hex, "\q" is no known
    // escape, and text after the closing quote spoils a string. CRLF line ends and upper-case
    // digits are accepted.
    replace_file("orphan=dword:00000001\n" // before any key
                 "[Software\\Tollamy-Games\\Orvel Nivra]\r\n"
                 "BadQuit=dword:00000001\r\n"
                 "NoEquals\n"
                 "TooLong=dword:123456789\n"
                 "NotHex=dword:00x0\n"
                 "Empty=dword:\n"
                 "Open=\"never closed\n"
                 "Tail=\"ok\" trailing\n"
                 "BadEscape=\"\\q\"\n"
                 "Name=\"Kept \\\"quoted\\\"\"\n"
                 "[unclosed\n"
                 "AfterBadKey=dword:00000005\n"
                 "[Software\\Other]\n"
                 "Upper=dword:0000ABCD\n"
                 "\n");
    uint32_t v = 0;
    EXPECT_TRUE(plat::key_store_read_dword(game_key, "BadQuit", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(plat::key_store_read_dword("Software\\Other", "Upper", &v));
    EXPECT_EQ(v, 0xabcdu);
    for (const char* bad :
         {"orphan", "NoEquals", "TooLong", "NotHex", "Empty", "Open", "Tail", "BadEscape", "AfterBadKey"}) {
        EXPECT_EQ(plat::key_store_type(game_key, bad), plat::key_value_type::missing) << bad;
    }
    // A broken header also ends the key before it. AfterBadKey must end up neither in that key nor
    // in one called "unclosed", because filing it under a guess would give it a wrong owner.
    EXPECT_EQ(plat::key_store_type("unclosed", "AfterBadKey"), plat::key_value_type::missing);
    // Writing any value rewrites the whole file, which is when the skipped lines disappear, CRLF
    // becomes LF and 0000ABCD becomes 0000abcd.
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 0));
    EXPECT_EQ(text(), "[Software\\Tollamy-Games\\Orvel Nivra]\n"
                      "BadQuit=dword:00000000\n"
                      "Name=\"Kept \\\"quoted\\\"\"\n"
                      "\n"
                      "[Software\\Other]\n"
                      "Upper=dword:0000abcd\n");
}

TEST_F(key_store, changesMadeByAnotherWriterAreSeen) {
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 1));
    // The store has already loaded its own version with BadQuit at 1. A read answered from that
    // copy would give 1 and not 7.
    replace_file("[Software\\Tollamy-Games\\Orvel Nivra]\nBadQuit=dword:00000007\nOther=\"x\"\n");
    uint32_t v = 0;
    EXPECT_TRUE(plat::key_store_read_dword(game_key, "BadQuit", &v));
    EXPECT_EQ(v, 7u);
    // Third was not in the replaced file and Other was not in the store's earlier copy; both
    // survive only if the write starts from what is on disk now.
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "Third", 3));
    EXPECT_EQ(plat::key_store_type(game_key, "Other"), plat::key_value_type::string)
        << "a write must not drop what another writer added";
}

TEST_F(key_store, aFailedWriteChangesNothing) {
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 1));
    std::string blocked = dir_ / "blocked";
    ASSERT_TRUE(plat::write_file_atomic(blocked, "x", 1));
    plat::key_store_set_file(blocked + "/registry"); // its folder is a file
    // The reason for the failure goes to stderr. The capture is opened just around the write, so
    // that the text checked below is the message of this one call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plat::key_store_write_dword(game_key, "BadQuit", 2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "os: key store " + blocked + "/registry cannot be written: its folder cannot be made"),
              std::string::npos);
    // The value that could not be saved must not linger in memory either, or this process would
    // see something that the next one does not.
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::missing);
    // Back to the first file, which still has the 1 written before the failed attempt.
    reopen();
    uint32_t v = 0;
    EXPECT_TRUE(plat::key_store_read_dword(game_key, "BadQuit", &v));
    EXPECT_EQ(v, 1u);
}

TEST_F(key_store, anUnreadableStoreIsNeverOverwritten) {
    ASSERT_TRUE(plat::make_dirs(file_)); // a folder where the file should be
    EXPECT_FALSE(plat::key_store_write_dword(game_key, "BadQuit", 1));
    // Unlike deleting an absent value from a readable store, this is a failure: with the content
    // unknown, the store cannot say that the value is gone. Reading merely reports missing.
    EXPECT_FALSE(plat::key_store_delete_value(game_key, "BadQuit"));
    EXPECT_EQ(plat::key_store_type(game_key, "BadQuit"), plat::key_value_type::missing);
}

// Unique for each pair of thread and index, such as "v2_7". Two ints of at most 11 characters each
// fit the buffer with room to spare.
std::string value_name(int t, int i) {
    char buf[32];
    snprintf(buf, sizeof buf, "v%d_%d", t, i);
    return buf;
}

// Four threads write 25 values each into one key. If two writes started from the same content, the
// later one would drop the earlier one's value, so all 100 have to be found afterwards.
TEST_F(key_store, concurrentWritersLoseNoValue) {
    constexpr int threads = 4, per_thread = 25;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                std::string name = value_name(t, i);
                // The number encodes its writer: thread 2 at index 7 stores 2007. As the index
                // stays below 1000, no two threads store the same number, and a value that landed
                // under the wrong name would be noticed.
                EXPECT_TRUE(
                    plat::key_store_write_dword(game_key, name.c_str(), static_cast<uint32_t>(t * 1000 + i)));
            }
        });
    }
    for (auto& th : ts)
        th.join();
    // The threads have been joined, so this reload sees the final file. The count is thus checked
    // on disk and not in shared memory.
    reopen();
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            std::string name = value_name(t, i);
            uint32_t v = 0;
            ASSERT_TRUE(plat::key_store_read_dword(game_key, name.c_str(), &v)) << name;
            EXPECT_EQ(v, static_cast<uint32_t>(t * 1000 + i));
        }
    }
}

TEST_F(key_store, defaultFileLivesInTheConfigFolder) {
    // The fixture has no guard for this variable, so this test, which alone changes it, brings its
    // own.
    os_test::env_guard env({"XDG_CONFIG_HOME"});
    setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    plat::key_store_set_file("");
    EXPECT_EQ(plat::key_store_file(), dir_ / "cfg/orvel-nivra/registry");
    // Neither cfg nor the folder below it has been made by the test, so the write has to create
    // the chain down to the file.
    ASSERT_TRUE(plat::key_store_write_dword(game_key, "BadQuit", 1));
    EXPECT_TRUE(plat::file_exists(dir_ / "cfg/orvel-nivra/registry"));
}

} // namespace
