// A script written as the content tool's text, compiled by it and loaded into the blocks the
// registry makes, as a level loads them: what the block family tests build their cases on.
#pragma once

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "tools/contentc/script_graph.h"
#include "vs/blocks/block_classes.h"
#include "vs/registry/block_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vs_test {

// The blocks of one compiled script; no container when it does not load.
struct loaded_script {
    std::unique_ptr<vs_container> container;
    template <class T> T& block(uint32_t i) { return static_cast<T&>(*container->block_at(i)); }
};

// The blocks' text inside a script named test\<name>, keyed, of the script version given.
inline loaded_script load_script(const char* name, const std::string& blocks, uint16_t version = 20) {
    register_script_blocks();
    loaded_script s;
    content::script_options o;
    o.keyed = true;
    o.version = version;
    std::vector<content::script_file> files;
    content::error err;
    const std::string text = "script \"test\\\\" + std::string(name) + "\" {\n" + blocks + "\n}\n";
    if (!content::compile_scripts(text, name, o, files, err) || files.empty()) {
        ADD_FAILURE() << err.text() << "\n" << text;
        return s;
    }
    const std::vector<uint8_t>& bytes = files[0].bytes;
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ref_ptr<archive_stream> section = ar ? ar->open_section(0, "script") : ref_ptr<archive_stream>();
    s.container = std::make_unique<vs_container>(nullptr);
    s.container->name = name;
    if (!section || !s.container->load_graph(*section)) s.container.reset();
    return s;
}

} // namespace vs_test
