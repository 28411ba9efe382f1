// texture_aliases: texture names that stand for other texture names, read from the typed data
// "texture_aliases" at every device start. One step only: a target is never looked up again.
//
// Pairs are kept sorted by the source name's handle, so a lookup is one binary search on the
// interned name. A source listed twice resolves to one of its targets.
//
// Threads: loaded where no frame runs; lookups run on any thread and only read.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class archive_stream;

class texture_aliases {
  public:
    struct pair {
        str_shared key; // the source
        str_shared target;
    };

    // Reads the "texture_aliases" typed data; a missing file or array leaves the table empty.
    // Logs "* textures-metadata: %f sec". Returns the number of pairs.
    uint32_t load();
    // Reads or writes the pairs by the archive's direction: the one layout of the file, which the
    // loader and the content tool share. A reader replaces the table. False when the archive failed.
    bool io(archive_stream& ar);
    // Appends a pair (tools build a table this way before writing it); false when out of memory.
    bool add(const char* source, const char* target);
    void clear() { pairs_.free(); }

    // The target of the name, or the name itself when it is no source.
    const str_shared& resolve(const str_shared& name) const;
    uint32_t size() const { return pairs_.size(); }

  private:
    u_vector<pair> pairs_;
};
