// Writes the seed inputs of the string-table target through the table's own writer: a table with
// characters and pairs, one with a text past the file's end, the demo's tables in each of its
// languages as the string compiler writes them, and each cut short.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/string_table.h"
#include "ui/text/stable_file.h"
#include "testing/test_paths.h"

namespace {

bool write_pair(const std::string& dir, const std::string& base, const u_vector<uint8_t>& bytes) {
    const std::vector<uint8_t> file(bytes.data(), bytes.data() + bytes.size());
    if (file.empty() || !seed_file::write(dir, base, file)) return false;
    const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
    return seed_file::write(dir, base + "_cut", cut);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    uint16_t chars[128];
    for (uint16_t i = 0; i < 128; ++i)
        chars[i] = i;
    const stable_file_pair pairs[] = {{"$loading", "Loading"}, {"hint_1", "A hint"}, {"empty", ""}};
    u_vector<uint8_t> file;
    if (!stable_file_write(chars, 128, pairs, 3, file) || !write_pair(dir, "table", file)) return false;
    if (!stable_file_write(chars, 0, pairs, 1, file)) return false;
    // The last text runs to the end of the file, unended.
    file.pop_back();
    if (!write_pair(dir, "unended", file)) return false;
    for (const char* language : {"us", "ru"}) {
        std::ifstream in(std::string(ORVEL_DEMO_STRINGS) + "/stable_" + language + ".txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<content::string_table_file> tables;
        content::error err;
        if (!in || !content::compile_string_tables(text.str(), language, tables, err) || tables.size() != 1)
            return false;
        u_vector<uint8_t> bytes;
        for (uint8_t b : tables[0].bytes)
            if (!bytes.push_back(b)) return false;
        if (!write_pair(dir, std::string("demo_") + language, bytes)) return false;
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"string_table", {"corpus folder"}, &write_seeds});
