#include "core/seams/seam.h"

namespace {
// Registrations run during static initialisation, on one thread; the list is only read after.
constinit seam_base* g_first_seam = nullptr;
} // namespace

const seam_base* seam_base::first() {
    return g_first_seam;
}

seam_registration::seam_registration(seam_base& s) {
    s.next_ = g_first_seam;
    g_first_seam = &s;
}
