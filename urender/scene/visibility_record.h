// The render side's record of one object's visibility, made and released by the render front end
// for the object that holds it. Its distance is reset (to the largest finite float) whenever the
// object's placement changes, so that the next frame measures it again.
#pragma once

struct visibility_record {
    float distance = 3.4028235e38f;
};
