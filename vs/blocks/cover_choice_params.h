// The parameters of the cover-choice logic blocks, one record per kind of rule, each read and
// written through one list of its keys: the blocks load them from their properties and the AI's
// cover strategies score with them.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class archive_stream;

// "nearest", "nearest back dir", "inradius", "inradius_historical".
struct cover_nearest_params {
    float dist_coef = 1.0f;
    float dir_coef = 1.0f;
    float direct_path_coef = 1.0f;
    float max_distance = 0.0f;
    bool io(archive_stream& ar);
};

// "nearenemy", "nearplayer".
struct cover_enemy_params {
    float dist_coef = 1.0f;
    float dir_coef = 1.0f;
    float back_coef = 1.0f;
    float fwd_coef = 1.0f;
    bool check_enemy_accessibility = false;
    float enemy_dir_coef = 0.0f;
    bool io(archive_stream& ar);
};

// "around_self".
struct cover_around_self_params {
    float back_coef = 0.0f;
    float fwd_coef = 5.0f;
    bool io(archive_stream& ar);
};

// The multiplayer rules: "mp_far" and "mp_dm" read everything but the group keys, "mp_near" the
// group keys too, "mp_equidistant" only the cover group and the deviation.
struct cover_mp_params {
    enum class keys : uint8_t { far_dm, near, equidistant };
    float friend_bonus = 10.0f;
    float min_friend_dist = 0.0f;
    float max_friend_dist = 10.0f;
    float enemy_bonus = 10.0f;
    float min_enemy_dist = 10.0f;
    float max_enemy_dist = 20.0f;
    str_shared cover_group;
    float result_deviation = 1.0f;
    float group_bonus = 10.0f;
    float min_group_dist = 0.0f;
    float max_group_dist = 10.0f;
    bool io(archive_stream& ar, keys which);
};
