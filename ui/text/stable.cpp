#include "ui/text/stable.h"

#include "core/async/io_request.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include <cstdio>

stable* g_stable = nullptr;

stable* stable::create() {
    return new stable;
}

void stable::destroy(stable* t) {
    delete t;
}

stable* stable::create_and_load(const io_bytes* data, const char* language) {
    stable* t = create();
    t->name_ = language ? language : "";
    t->loaded_ = data != nullptr && data->size() > 0;
    if (!t->loaded_) log_printf("fail stable::load(%s)", t->name_.c_str());
    return t;
}

bool stable::load(const char* name) {
    log_printf("begin stable::load(%s)", name);
    name_ = name;
    char path[260];
    snprintf(path, sizeof path, "content\\localization\\stable_%s.lng", name);
    loaded_ = vfs_file_exists(path);
    if (!loaded_) log_printf("fail stable::load(%s)", name);
    return loaded_;
}
