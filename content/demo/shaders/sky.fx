// The sky box and the cloud dome. The box (positions with the cube direction to look up) sits
// round the eye, turned by the sky's angle; its faces show the sky cube "$skybox2" (the sky the
// environment shows; "$skybox" holds the one before it). The dome is the upper half of a sphere as
// wide as the view distance and a twentieth as high, showing the clouds texture in the clouds
// colour ("g_color", its w the layer's strength) over the sky. Both are drawn with the viewport's
// depth range at the far end, tested and never written, so they fill what the scene left clear.
#include "common.h"

cbuffer cb_misc_0 : register(b3) {
    float4 fog_color;
    float4 fog_height;
    float4 sky_color;
    float4 clouds_dir;
    float4 ambient;
    float4 pp_dof;
    float4 pp_gasmask;
    float4 pp_gasmask_c;
    float4 g_color;
};

TextureCube t_sky_skydefs : register(t4);
TextureCube t_sky_skydefs2 : register(t5);
Texture2D t_clouds : register(t6);

struct v2p_sky {
    float4 pos : SV_Position;
    float3 dir : TEXCOORD0;
};

v2p_sky vs_sky(float4 p : POSITION, float4 dir : TEXCOORD0) {
    v2p_sky o;
    float3 world = mul(m_W, float4(p.xyz, 1));
    o.pos = mul(m_VP, float4(world, 1));
    o.dir = dir.xyz;
    return o;
}

float4 ps_sky(v2p_sky i) : SV_Target {
    return float4(t_sky_skydefs2.Sample(smp_linear, i.dir).rgb, 1);
}

struct v2p_clouds {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float fade : TEXCOORD1;
};

v2p_clouds vs_clouds(float3 p : POSITION) {
    v2p_clouds o;
    float3 world = mul(m_W, float4(p, 1));
    o.pos = mul(m_VP, float4(world, 1));
    // Four repeats across the dome, drifting with time; thinning towards the horizon.
    o.uv = p.xz * 2 + timers.x * 0.002;
    o.fade = saturate(p.y * 4);
    return o;
}

float4 ps_clouds(v2p_clouds i) : SV_Target {
    float4 c = t_clouds.Sample(smp_linear, i.uv);
    return float4(c.rgb * g_color.rgb, saturate(c.a * g_color.w * i.fade));
}

DepthStencilState ds_sky {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

technique11 sky {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_sky()));
        SetPixelShader(CompileShader(ps_5_0, ps_sky()));
        SetDepthStencilState(ds_sky, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 skyrefl {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_sky()));
        SetPixelShader(CompileShader(ps_5_0, ps_sky()));
        SetDepthStencilState(ds_sky, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 clouds {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_clouds()));
        SetPixelShader(CompileShader(ps_5_0, ps_clouds()));
        SetDepthStencilState(ds_sky, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
