// The hand charger's first-person model: the meter's needle stands by the "voltage" parameter on a
// channel of its own for as long as the model is out, shivers when the charge moves, and a stroke
// or a move of the meter plays the camera track the record names for it. The one track playing is
// known as "charger_track", so that the next one, or the model going away, stops it.
#pragma once

#include "game/items/chud_item.h"

struct charger_section;

class charger_hud_item : public chud_item {
  public:
    explicit charger_hud_item(const void* source_section) : chud_item(source_section) {}
    charger_hud_item* as_charger_hud() override { return this; }

    // The base's, then the needle's "arrow" sequence on its channel.
    bool create_visual() override;
    // The needle's channel and the charger's track stop before the base lets the model go.
    void destroy_visual() override;
    // After the base's: the charger's track stops, and the sequence's own track (if it is one of the
    // record's stroke or meter sequences) starts in its place.
    void on_sequence_start(const str_shared& name) override;
    // The charge moved: the needle's "arrow_splash" over its pose and the stroke's track.
    void splash();

    // The track the record gives the sequence (empty: none).
    static str_shared track_for(const charger_section& k, const str_shared& sequence);
    static const str_shared& track_name();
    // Starts the track as "charger_track" after stopping the previous one; whether it started.
    bool play_charger_track(const str_shared& track);
    static void stop_charger_track();

    // The record's keys of the class whose model this is (null: none, nothing plays).
    const charger_section* keys() const { return own; }
    const charger_section* own = nullptr;
    int32_t arrow_channel = -1;
    int32_t splash_channel = -1;
    uint32_t splashes = 0;
};

// Made from the charger's block, the item keeps the block's own keys beside its description.
struct charger_hud_maker {
    template <class Block> static chud_item* make(Block& b) {
        chud_item* item = hud_maker<charger_hud_item>::make(b);
        if (item) static_cast<charger_hud_item*>(item)->own = &b.own;
        return item;
    }
};
