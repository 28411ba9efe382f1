/*
 * Moves four parameter records to or from an archive, key by key; nothing here picks the
 * direction. Each method runs through its key list and checks the archive for failure once, after
 * the last key, so a false result can leave earlier fields already changed.
 */
#include "vs/blocks/cover_choice_params.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

// The leading :: is needed: inside a member named io, a plain call would find that member and not
// the free function.
bool cover_nearest_params::io(archive_stream& ar) {
    ::io(ar, "dist_coef", dist_coef);
    ::io(ar, "dir_coef", dir_coef);
    ::io(ar, "direct_path_coef", direct_path_coef);
    ::io(ar, "max_distance", max_distance);
    return !ar.failed();
}

bool cover_enemy_params::io(archive_stream& ar) {
    ::io(ar, "dist_coef", dist_coef);
    ::io(ar, "dir_coef", dir_coef);
    ::io(ar, "back_coef", back_coef);
    ::io(ar, "fwd_coef", fwd_coef);
    ::io(ar, "check_enemy_accessibility", check_enemy_accessibility);
    ::io(ar, "enemy_dir_coef", enemy_dir_coef);
    return !ar.failed();
}

bool cover_around_self_params::io(archive_stream& ar) {
    ::io(ar, "back_coef", back_coef);
    ::io(ar, "fwd_coef", fwd_coef);
    return !ar.failed();
}

bool cover_mp_params::io(archive_stream& ar, keys which) {
    // equidistant moves two keys, far_dm eight and near eleven; a skipped field keeps its value.
    if (which != keys::equidistant) {
        ::io(ar, "friend_bonus", friend_bonus);
        ::io(ar, "min_friend_dist", min_friend_dist);
        ::io(ar, "max_friend_dist", max_friend_dist);
        ::io(ar, "enemy_bonus", enemy_bonus);
        ::io(ar, "min_enemy_dist", min_enemy_dist);
        ::io(ar, "max_enemy_dist", max_enemy_dist);
    }
    ::io(ar, "cover_group", cover_group);
    ::io(ar, "result_deviation", result_deviation);
    if (which == keys::near) {
        ::io(ar, "group_bonus", group_bonus);
        ::io(ar, "min_group_dist", min_group_dist);
        ::io(ar, "max_group_dist", max_group_dist);
    }
    return !ar.failed();
}
