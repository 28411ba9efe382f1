// Faded portals: a portal about to drop out of the walk is covered by a flat polygon of the
// ambient colour, more opaque the smaller it is on screen, so what lies beyond fades out instead
// of vanishing from one frame to the next. Tested against the scene's depth, never writing it.
#include "common.h"

DepthStencilState ds_fade_test {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

struct v2p_fade {
    float4 pos : SV_Position;
    float4 colour : COLOR0;
};

// The colour arrives packed with red in the third byte: its components read blue first.
v2p_fade vs_fade(float3 p : POSITION, float4 c : COLOR) {
    v2p_fade o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.colour = c.zyxw;
    return o;
}
float4 ps_fade(v2p_fade i) : SV_Target { return i.colour; }

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fade()));
        SetPixelShader(CompileShader(ps_5_0, ps_fade()));
        SetDepthStencilState(ds_fade_test, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
