// The collision mesh cache's files read from a packed content tree, as tests over the demo content
// give them (the process's tree unless another is named).
#pragma once

#include "core/files/memory_reader.h"
#include "core/vfs/vfs.h"
#include "physics/world/forms/collision_mesh.h"

namespace test_support {

struct packed_tree_files final : collision_form_files {
    explicit packed_tree_files(vfs* t = nullptr) : tree(t) {}
    bool read(const char* path, bool, u_vector32<uint8_t>& out) override {
        vfs* fs = tree ? tree : vfs::instance();
        ref_ptr<memory_reader> r = fs ? fs->read_file(path) : ref_ptr<memory_reader>();
        if (!r) return false;
        out.clear();
        for (int32_t i = 0; i < r->size; ++i)
            out.push_back(r->data[i]);
        return true;
    }
    vfs* tree;
};

} // namespace test_support
