// The scene depth reduced twice: into the quarter-size depth target "$zbuffer4x", then into the
// sixteenth-size float target "$zbuffer16x" the occlusion tests read back. Each reduction keeps the
// farthest depth of its block, so a test against the small copy never hides what the full depth
// would show.
#include "common.h"

Texture2D t_zbuffer : register(t4);
Texture2D t_zbuffer4x : register(t5);

float ps_downsample(v2p_screen i) : SV_Depth {
    float d = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            d = max(d, t_zbuffer.SampleLevel(smp_point, i.uv + (float2(x, y) - 1.5) * rtdim.xy, 0).r);
    return d;
}

float4 ps_downsample2(v2p_screen i) : SV_Target {
    float d = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            d = max(d, t_zbuffer4x.SampleLevel(smp_point, i.uv + (float2(x, y) - 1.5) * rtdim.xy * 4, 0).r);
    return float4(d, d, d, d);
}

DepthStencilState ds_write_always {
    DepthEnable = TRUE;
    DepthWriteMask = ALL;
    DepthFunc = ALWAYS;
};

technique11 downsample_zbuffer {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_downsample()));
        SetDepthStencilState(ds_write_always, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 downsample_zbuffer2 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_downsample2()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
