#include "ai/ground/graph_tasks.h"

float angle_quantise(float a) {
    const uint32_t q = uint32_t(int32_t(a * 10430.378f)) & 0xFFFFu;
    float r = float(q) * 9.58738e-5f;
    if (r - 3.1415927f >= 0.0f) r -= 6.2831855f;
    return r;
}
