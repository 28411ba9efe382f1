// Text: glyph quads in output pixels (the screen projection), the vertex colour times the sheet's
// coverage. The renderer places texture coordinates half a texel into each glyph; the sheet size
// option takes that half texel back, so that point sampling reads each texel once.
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
    o.uv = uv - 0.5 / tsize;
    return o;
}
float4 ps_normal(v2p_text i) : SV_Target { return float4(i.color.rgb, i.color.a * s_base.Sample(smp_point, i.uv).a); }
float4 ps_fullrgb(v2p_text i) : SV_Target { return i.color * s_base.Sample(smp_point, i.uv); }
float4 ps_plain(v2p_text i) : SV_Target { return float4(i.color.rgb, i.color.a * step(0.5, s_base.Sample(smp_point, i.uv).a)); }
float4 ps_glow(v2p_text i) : SV_Target { return float4(i.color.rgb * 2, i.color.a * s_base.Sample(smp_linear, i.uv).a); }

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_normal()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 normal_z {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_normal()));
        SetDepthStencilState(ds_normal, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 fullrgb {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_fullrgb()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 fullrgb_z {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_fullrgb()));
        SetDepthStencilState(ds_normal, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 plain {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_plain()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 plain_z {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_plain()));
        SetDepthStencilState(ds_normal, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 glow {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_text()));
        SetPixelShader(CompileShader(ps_5_0, ps_glow()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
