// The weapon previews' material of the weapon panel: the preview's vertices in output pixels, lit
// by their vertex colour; with "dirt2" the colour is multiplied by the dirt texture the material
// names, blended over what lies below.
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
    float4x4 m_screen;
};

struct v2p_ui {
    float4 pos : SV_Position;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
v2p_ui vs_ui(float4 p : POSITION, float4 c : COLOR, float2 uv : TEXCOORD0) {
    v2p_ui o;
    o.pos = mul(m_screen, float4(p.xy, 0, 1));
    o.color = c.zyxw; // packed 0xAARRGGBB
    o.uv = uv;
    return o;
}
float4 ps_ui(v2p_ui i) : SV_Target {
#ifdef dirt2
    return i.color * s_base.Sample(smp_linear, i.uv);
#else
    return i.color;
#endif
}

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_ui()));
        SetPixelShader(CompileShader(ps_5_0, ps_ui()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
