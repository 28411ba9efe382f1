// signal_motion_node ("source/signal_motion"): a motion source that also names its moments. When it
// starts (whether or not its motion could), when it is stopped and whenever its motion reports its
// end it appends the matching name to the step's fired names, which the animator announces to the
// object's named-event listener after the step. An empty name raises nothing. A non-looped motion
// keeps reporting its end in every update after it, so on_end is raised again each update while the
// node stays active; a looped one raises it each time it crosses its end.
#pragma once

#include "animation/graph/sources/motion_source_node.h"
#include "core/strings/str_shared.h"

class signal_motion_node final : public motion_source_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const signal_motion_node& o);

    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;

    const str_shared& on_start() const { return on_start_; }
    const str_shared& on_stop() const { return on_stop_; }
    const str_shared& on_end() const { return on_end_; }
    void set_names(const str_shared& start, const str_shared& stop, const str_shared& end) {
        on_start_ = start;
        on_stop_ = stop;
        on_end_ = end;
    }

  private:
    str_shared on_start_, on_stop_, on_end_;
};
