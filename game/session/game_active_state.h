// The game object's records of the level's active state: callback lists 1 and 3 (always), then,
// outside network games, the camera manager (its tracks, lock and view distances), the view
// camera of the level's player and the platform's rich-presence values; the HUD's state follows
// the camera manager's, also outside network games only, and so do the single player's net
// properties; the sound manager's state comes last.
#pragma once

#include "game/level/level_active_state.h"
#include "game/session/game_ai_groups.h"

class igame;

class game_active_state {
  public:
    explicit game_active_state(igame& game);
    ~game_active_state();
    game_active_state(const game_active_state&) = delete;
    game_active_state& operator=(const game_active_state&) = delete;

  private:
    struct list_record final : active_state_record {
        igame* game = nullptr;
        uint32_t list = 0;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    struct camera_record final : active_state_record {
        igame* game = nullptr;
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    struct hud_record final : active_state_record {
        igame* game = nullptr;
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    // The interface's subtitle and hint, after the HUD's state.
    struct texts_record final : active_state_record {
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    struct player_camera_record final : active_state_record {
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    struct presence_record final : active_state_record {
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    // The single player's net properties (its saved difficulty among them), outside network
    // games; once read back the level's player takes its difficulty from them again.
    struct net_props_record final : active_state_record {
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    // The sound manager's state, in the sound group after every other record.
    struct sound_record final : active_state_record {
        bool saved_now() const override;
        bool io_active(archive_stream& ar, uint16_t version) override;
    };
    igame& game_;
    list_record lists_[2];
    camera_record camera_;
    hud_record hud_;
    texts_record texts_;
    player_camera_record player_camera_;
    presence_record presence_;
    net_props_record net_props_;
    sound_record sound_;
    ai_groups_record groups_;
};
