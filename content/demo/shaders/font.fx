// Text: glyph quads in output pixels (the screen projection), the vertex colour times the sheet's
// coverage. The sheet size option only picks the texel snap; all sizes share the code.
#include "common.h"

#ifndef tsize
#define tsize 512
#endif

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

struct v2p_text {
    float4 pos : SV_Position;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
v2p_text vs_text(float3 p : POSITION, float4 c : COLOR, float2 uv : TEXCOORD0) {
    v2p_text o;
    o.pos = mul(m_screen, float4(p.xy, 0, 1));
    o.pos.z = p.z;
    o.color = c.zyxw; // packed 0xAARRGGBB
    o.uv = uv;
    return o;
}
float4 ps_normal(v2p_text i) : SV_Target { return float4(i.color.rgb, i.color.a * s_base.Sample(smp_point, i.uv).a); }
float4 ps_fullrgb(v2p_text i) : SV_Target { return i.color * s_base.Sample(smp_point, i.uv); }
float4 ps_plain(v2p_text i) : SV_Target { return float4(i.color.rgb, i.color.a * step(0.5, s_base.Sample(smp_point, i.uv).a)); }
float4 ps_glow(v2p_text i) : SV_Target { return float4(i.color.rgb * 2, i.color.a * s_base.Sample(smp_linear, i.uv).a); }

#define TEXT_TECHNIQUE(name, ps, depth) \
    technique11 name { \
        pass p0 { \
            SetVertexShader(CompileShader(vs_5_0, vs_text())); \
            SetPixelShader(CompileShader(ps_5_0, ps())); \
            SetDepthStencilState(depth, 0); \
            SetRasterizerState(rs_none); \
            SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF); \
        } \
    }

TEXT_TECHNIQUE(normal, ps_normal, ds_none)
TEXT_TECHNIQUE(normal_z, ps_normal, ds_normal)
TEXT_TECHNIQUE(fullrgb, ps_fullrgb, ds_none)
TEXT_TECHNIQUE(fullrgb_z, ps_fullrgb, ds_normal)
TEXT_TECHNIQUE(plain, ps_plain, ds_none)
TEXT_TECHNIQUE(plain_z, ps_plain, ds_normal)
TEXT_TECHNIQUE(glow, ps_glow, ds_none)
