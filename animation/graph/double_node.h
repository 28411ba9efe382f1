// double_node ("process/add", "process/gesture_blender", "process/replace"): plays two inputs,
// "first" and "second", and puts the second over the first (blended, replacing it, or added on it
// with add_mode). How much the second counts: weight_mode 0 fully, 1 by an envelope over the
// second's phase (up over its first quarter, down over its last; looped inputs fully) moving at
// most 2 a second, any other value the second's own weight. The three class ids differ only in
// their stored fields. A node missing either input is refused when the graph loads.
#pragma once

#include "animation/graph/two_input_node.h"

class double_node : public two_input_node {
  public:
    // ---- description ----------------------------------------------------------------------------
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void enum_input_pins(anim_pin_visitor& v) override;
    void copy_from(const double_node& o);
    anim_node* as_double() override { return this; }
    // The pin names; a derived class renames them.
    virtual const char* first_input() const { return "first"; }
    virtual const char* second_input() const { return "second"; }

    uint8_t weight_mode() const { return weight_mode_; }
    void set_modes(uint8_t weight_mode, bool add_mode) {
        weight_mode_ = weight_mode;
        add_mode_ = add_mode ? 1 : 0;
    }

    // ---- instances ------------------------------------------------------------------------------
    uint32_t instance_size() const override { return 64; }
    void create_instance(void** out, const anim_context& ctx) override;
    void destroy_instance(void** slot, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);

    // ---- passes ---------------------------------------------------------------------------------
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;

    // The second input's weight now (moves the envelope of mode 1 by one step).
    float second_input_weight(const two_input_instance& i, const anim_context& ctx) const;
    void compute_weights(two_input_instance& i, const anim_context& ctx) override;

  protected:
    float static_second_weight() const override { return weight_mode_ == 0 ? 1.0f : 0.0f; }

  private:
    // The keys once, for the reader and the writer.
    bool io_config(archive_stream& ar);
    uint8_t weight_mode_ = 0;
};

static_assert(sizeof(two_input_instance) <= 64, "a two-input record is 64 bytes");
