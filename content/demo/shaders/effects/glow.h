// Glow sprites in world space. The vertex colour is packed 0xAARRGGBB, so its bytes read back as
// b, g, r, a; the sprite's corners carry (0, 0) to (1, 1), whose distance from the middle gives the
// falloff, so a sprite needs no texture of its own.
#include "common.h"

BlendState bs_glow {
    BlendEnable[0] = TRUE;
    SrcBlend = SRC_ALPHA;
    DestBlend = ONE;
};

struct v2p_glow {
    float4 pos : SV_Position;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

v2p_glow vs_glow(float3 p : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
    v2p_glow o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.colour = colour.zyxw;
    o.uv = uv;
    return o;
}

float4 ps_glow(v2p_glow i) : SV_Target {
    float2 d = i.uv * 2.0 - 1.0;
    float falloff = saturate(1.0 - dot(d, d));
    return float4(i.colour.rgb, i.colour.a * falloff * falloff);
}
