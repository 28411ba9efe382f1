// Particle sprites: one camera-facing quad per particle record, its corner from the shared quad
// and the particle's record as the instance. Size, rotation and colour come from the record; the
// sprite is a soft disc tested against the scene's depth but never writing it, so particles do not
// hide one another. The effects that include this choose how the disc meets the picture.
#include "common.h"

DepthStencilState ds_particle {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

struct v2p_particle {
    float4 pos : SV_Position;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

v2p_particle vs_particle(uint corner
                         : TEXCOORD0, float4 p_sx
                         : inst0, float4 v_sy
                         : inst1, float4 sizes
                         : inst2, float2 rot
                         : inst3, uint2 flags
                         : inst4, float4 offsets
                         : inst5, float4 colour
                         : inst6, float4 previous
                         : inst7) {
    v2p_particle o;
    float2 uv = float2(float(corner & 1u), float((corner >> 1) & 1u));
    // Corners 0, 1, 3, 2 go round the quad.
    if (corner == 2u)
        uv = float2(1.0, 1.0);
    else if (corner == 3u)
        uv = float2(0.0, 1.0);
    float angle = rot.x * 6.2831855;
    float2 d = (uv - 0.5) * float2(p_sx.w, v_sy.w);
    float s = sin(angle), c = cos(angle);
    float2 turned = float2(d.x * c - d.y * s, d.x * s + d.y * c);
    float3 view = mul(m_WV, float4(p_sx.xyz, 1));
    o.pos = mul(m_P, float4(view + float3(turned, 0.0), 1));
    // The other inputs are the record's, read so the layout matches; they weigh nothing here.
    o.colour = colour + (sizes + offsets + previous + float4(float2(flags), 0, 0)) * 0.0;
    o.uv = uv + rot.y * 0.0;
    return o;
}

float4 ps_particle(v2p_particle i) : SV_Target {
    float2 d = i.uv * 2.0 - 1.0;
    float falloff = saturate(1.0 - dot(d, d));
    return float4(i.colour.rgb, i.colour.a * falloff);
}
