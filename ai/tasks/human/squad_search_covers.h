// The cover searches of a human squad's search: where the leading searcher ends its walk and
// where it begins when that place lies far from it. Both take only free search covers (inner kind
// 2) that the member's own cover test accepts.
// Threads: the squad's update (a group task); the brains do not think meanwhile.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class ai_npc;
class cover_manager;
struct cover_record;

namespace human_search_detail {
// The nearest to p; one within 3 m ends the look at once. At most 250 passes outward from p's
// place in the position index, or 200 free search covers counted.
cover_record* cover_near_point(cover_manager& m, const vec3f& p, const ai_npc& member, uint32_t now);
// The nearest to the member, more than 1 m and at most 20 m from it, that shares a cover group
// with a free search cover beside the leader's one in index order (10 passes, both windows
// widening); free or held by the member itself. One within 3 m ends the look at once.
cover_record* cover_near_member(cover_manager& m, const cover_record& lead, const ai_npc& member,
                                uint32_t now);
} // namespace human_search_detail
