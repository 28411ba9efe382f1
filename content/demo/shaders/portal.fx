// Portal outlines: flat colour, drawn over the scene without writing depth.
#include "common.h"

float4 vs_portal(float3 p : POSITION) : SV_Position { return mul(m_WVP, float4(p, 1)); }
float4 ps_portal() : SV_Target { return surf_color; }

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_portal()));
        SetPixelShader(CompileShader(ps_5_0, ps_portal()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
