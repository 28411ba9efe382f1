// The high-quality screen frames: "hq_copy" carries the source image into the bound frame target,
// "hq_blend" lays the previous frame's image half over the current one.
#include "common.h"

Texture2D t_hq_frame0 : register(t4);
Texture2D t_hq_frame1 : register(t5);
Texture2D t_hq_source : register(t6);

float4 ps_hq_copy(v2p_screen i) : SV_Target { return t_hq_source.Sample(smp_point, i.uv); }
float4 ps_hq_blend(v2p_screen i) : SV_Target {
    return lerp(t_hq_frame0.Sample(smp_point, i.uv), t_hq_frame1.Sample(smp_point, i.uv), 0.5);
}

technique11 hq_copy {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_hq_copy()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 hq_blend {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_hq_blend()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
