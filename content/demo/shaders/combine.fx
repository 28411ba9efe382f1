// The frame's final merge, one full-screen triangle over the lit image. The scene is lit straight
// into the frame's colour target, so the merge is a blend that keeps what lies there: the pixel
// answers what it adds (rgb) and how much of the lit image stays (alpha). The lit image loses the
// ambient occlusion of "$ssao" and takes the three bloom levels and the lens dirt they light up;
// with use_gasmask the mask's image lies over all of it by its alpha times the mask weight of the
// frame's constants. Every image holds what it adds or takes away, so one that is missing (black)
// leaves the picture as it is. The debug mode pm_ao_ssao shows what the occlusion leaves; the
// other debug modes merge like the final image. Grading, depth of field and the light shafts read
// the lit image itself, which this renderer does not keep apart from the target yet.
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
};

// Past the surface slots of common.h, each image its own.
Texture2D t_gm_base : register(t4);
Texture2D t_ssao : register(t5);
Texture2D t_bloom : register(t6);
Texture2D t_bloom_n : register(t7);
Texture2D t_bloom_b : register(t8);
Texture2D t_lensdirt : register(t9);

// out = added + lit x kept
BlendState bs_merge {
    BlendEnable[0] = TRUE;
    SrcBlend = ONE;
    DestBlend = SRC_ALPHA;
};

float4 ps_combine(v2p_screen i) : SV_Target {
    float ao = 1 - t_ssao.Sample(smp_linear, i.uv).r;
#ifdef pm_ao_ssao
    return float4(ao, ao, ao, 0);
#else
    float3 bloom = t_bloom.Sample(smp_linear, i.uv).rgb + t_bloom_n.Sample(smp_linear, i.uv).rgb +
                   t_bloom_b.Sample(smp_linear, i.uv).rgb;
    float3 added = bloom + bloom * t_lensdirt.Sample(smp_linear, i.uv).rgb;
    float kept = ao;
#ifdef use_gasmask
    float4 m = t_gm_base.Sample(smp_linear, i.uv);
    float a = saturate(m.a * pp_gasmask.w);
    added = added * (1 - a) + m.rgb * a;
    kept *= 1 - a;
#endif
    return float4(added, kept);
#endif
}

technique11 combine_post {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_combine()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_merge, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
