// The device's own passes: copies, fills and the depth triangle.
#include "common.h"

float4 ps_fill(v2p_screen i) : SV_Target { return surf_color; }
float4 ps_copy(v2p_screen i) : SV_Target { return s_base.Sample(smp_point, i.uv); }

float4 vs_depth(float3 p : POSITION) : SV_Position { return float4(p, 1); }
void ps_depth() {}

technique11 fill {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_fill()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 copy {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_copy()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
    }
}
technique11 depth_triangle {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_depth()));
        SetPixelShader(CompileShader(ps_5_0, ps_depth()));
        SetDepthStencilState(ds_normal, 0);
        SetRasterizerState(rs_none);
    }
}
