// Occlusion queries: a box drawn against the scene depth, tested and never written, with no colour,
// so the device counts the samples of it that would show.
#include "common.h"

float4 vs_occq(float3 p : POSITION) : SV_Position { return mul(m_WVP, float4(p, 1)); }
float4 ps_occq() : SV_Target { return float4(0, 0, 0, 0); }

DepthStencilState ds_test_only {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};
BlendState bs_no_colour {
    BlendEnable[0] = TRUE;
    SrcBlend = ZERO;
    DestBlend = ONE;
};

technique11 occq {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_occq()));
        SetPixelShader(CompileShader(ps_5_0, ps_occq()));
        SetDepthStencilState(ds_test_only, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_no_colour, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
