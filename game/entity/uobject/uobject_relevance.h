// Why a parentless entity is worth an update in the next frame, judged from the current view: the
// reason update_relevance hands to mark_for_update ("parent is the same as player's", "really
// nearby", "nearby and moving", "force realtime", "MP rtp"), or null for none. Distances scale with
// the view's field of view. Runs on the entity's update thread under its owner lock.
#pragma once

class uobject;

const char* uobject_relevance_reason(uobject& o);
