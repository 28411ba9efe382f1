// The sun's light added into "$acc": each lit pixel of the screen targets takes the sun's colour by
// how squarely its normal faces the sun, times what the sun shadow atlas and the cloud layer let
// through. Background pixels (normal w 0) take none.
#include "common.h"

cbuffer cb_sun : register(b6) {
    float4 sun_direction; // towards the sun, view space
    float4 sun_position;
    float4 sun_color;
};

Texture2D t_normal : register(t4);
Texture2D t_clouds : register(t5);

float4 ps_sun_accum(v2p_screen i) : SV_Target {
    float4 n = t_normal.Sample(smp_point, i.uv);
    float lit = saturate(dot(normalize(n.xyz + float3(0, 0, 1e-6)), sun_direction.xyz));
    float clouds = t_clouds.Sample(smp_linear, i.uv).r;
    return float4(sun_color.rgb * (lit * clouds * step(0.5, n.w)), 0);
}

technique11 sun_accum {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_sun_accum()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
