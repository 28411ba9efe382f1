/*
 * One file-local slot holds the installed pointer: the setter overwrites it, the getter reads it.
 */
#include "vs/u_vs_core/vs_cover_ops.h"

#include "core/seams/seam.h"

namespace {
ORVEL_SEAM(vs_cover_ops, g_cover_ops, "vs_cover_ops");
} // namespace

void vs_set_cover_ops(vs_cover_ops* ops) {
    g_cover_ops.store(ops);
}

vs_cover_ops* vs_get_cover_ops() {
    return g_cover_ops.load();
}
