// The frame's final merge, one full-screen triangle over the lit image. The scene is lit straight
// into the frame's colour target, so the merge lays what it adds over what lies there: the
// gas-mask overlay (use_gasmask) by its alpha times the mask weight of the frame's constants.
// Bloom, ambient occlusion, grading and the light shafts' image (use_lshafts) are not drawn by
// this renderer yet, so they add nothing; the debug modes (pm_...) merge like the final image.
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

Texture2D t_gm_base;

BlendState bs_over {
    BlendEnable[0] = TRUE;
    SrcBlend = SRC_ALPHA;
    DestBlend = INV_SRC_ALPHA;
};

float4 ps_combine(v2p_screen i) : SV_Target {
#ifdef use_gasmask
    float4 c = t_gm_base.Sample(smp_linear, i.uv);
    return float4(c.rgb, c.a * pp_gasmask.w);
#else
    return float4(0, 0, 0, 0);
#endif
}

technique11 combine_post {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_combine()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_over, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
