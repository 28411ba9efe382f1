// The lit frame's full-screen passes. "combine" lights the screen targets: each lit pixel's surface
// colour takes the ambient light and what the lighting passes accumulated in "$acc"; a pixel whose
// normal w is 0 (the background, geometry that shaded itself) keeps its colour. Both lose the
// ambient occlusion of "$ssao" (drawn at half the width and height, in its top left quarter) here,
// before anything draws over the scene: the occlusion is the scene's, and the sky, the water, the
// flares and the held items drawn over "$tmp0" afterwards are not darkened by what lies behind them.
//
// "combine_post" is the frame's final merge over that lit image, a blend that keeps what lies
// there: the pixel answers what it adds (rgb) and how much of the lit image stays (alpha). The
// lit image takes the bloom of "$blm3" and the lens dirt it lights up; with
// use_gasmask the mask's image lies over all of it by its alpha times the mask weight of the
// frame's constants. Every image holds what it adds or takes away, so one that is missing (black)
// leaves the picture as it is. The debug mode pm_ao_ssao shows what the occlusion leaves; the
// other debug modes merge like the final image. Depth of field and the light shafts are not drawn
// yet. "resolve_fxaa" then smooths the edges of the merged image and grades its colour through the
// volume "$grd" into the back buffer (or into "$clr" when supersampling, which "resolve_ssaa" takes
// down to the output size).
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
    float4 ddof_params;
    float4 gi_bbox[3]; // the merged volumes' box, world space: min, max
};

// Past the surface slots of common.h, each image its own.
Texture2D t_gm_base : register(t4);
Texture2D t_ssao : register(t5);
Texture2D t_bloom_n : register(t7);
Texture2D t_bloom_b : register(t8);
Texture2D t_lensdirt : register(t9);
Texture2D t_normal : register(t10);
Texture2D t_diffuse : register(t11);
Texture2D t_accum : register(t12);
Texture2D t_image_nomsaa_srcdof : register(t13);
Texture2D t_fxaa_image : register(t14);
// The velocities' view-space positions, in the detail map's surface slot (no full-screen pass
// reads a material).
Texture2D t_position : register(t2);
// 16 x 16 x 16 texels, each the offset of the graded colour from the texel's own: its bytes run
// blue, green, red (axis x is blue), offset = (byte - 127) / 127. In the surface slot of the hemi
// map, which no full-screen pass reads: a stage's slot numbers end at 14.
Texture3D t_grade : register(t3);
// The bounced sunlight merged from the ring of volumes, one a colour channel, in the surface
// slots of the base and bump maps and the unread first bloom image.
Texture3D t_shr : register(t0);
Texture3D t_shg : register(t1);
Texture3D t_shb : register(t6);

// out = added + lit x kept
BlendState bs_merge {
    BlendEnable[0] = TRUE;
    SrcBlend = ONE;
    DestBlend = SRC_ALPHA;
};

float4 ps_combine(v2p_screen i) : SV_Target {
#ifdef pm_ao_ssao
    float ao = 1 - t_ssao.Sample(smp_linear, i.uv * 0.5).r;
    return float4(ao, ao, ao, 0);
#else
    // "$blm1" and "$blm2" hold the depth-of-field sources, which are not merged yet.
    float3 bloom = t_bloom_b.Sample(smp_rtlinear, i.uv).rgb;
    float3 added = bloom + bloom * t_lensdirt.Sample(smp_linear, i.uv).rgb;
    float kept = 1;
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

// What the volumes hold where a view-space point lies, facing its normal; nothing outside them.
float3 bounced_light(float3 view_pos, float3 view_normal) {
    float3 w = mul(m_iV, float4(view_pos, 1));
    float3 n = normalize(mul(m_iV, float4(view_normal, 0)));
    float3 t = (w - gi_bbox[0].xyz) / max(gi_bbox[1].xyz - gi_bbox[0].xyz, 0.001);
    if (any(t < 0) || any(t > 1)) return float3(0, 0, 0);
    float4 r = t_shr.SampleLevel(smp_rtlinear, t, 0);
    float4 g = t_shg.SampleLevel(smp_rtlinear, t, 0);
    float4 b = t_shb.SampleLevel(smp_rtlinear, t, 0);
    return max(float3(r.w + dot(r.xyz, n), g.w + dot(g.xyz, n), b.w + dot(b.xyz, n)) * 0.5, 0);
}

float4 ps_lit(v2p_screen i) : SV_Target {
    float4 n = t_normal.Sample(smp_point, i.uv);
    float3 c = t_diffuse.Sample(smp_point, i.uv).rgb;
    float ao = 1 - t_ssao.Sample(smp_linear, i.uv * 0.5).r;
#ifdef pm_ao_ssao
    return float4(ao, ao, ao, 1);
#else
    if (n.w < 0.5) return float4(c * ao, 1);
    float3 light = ambient.rgb + t_accum.Sample(smp_point, i.uv).rgb;
#ifndef nogi
    light += bounced_light(t_position.Sample(smp_point, i.uv).xyz, n.xyz);
#endif
    return float4(c * light * ao, 1);
#endif
}

float luma(float3 c) {
    return dot(c, float3(0.299, 0.587, 0.114));
}

// A light edge filter: where the pixel differs strongly from its right or lower neighbour, it
// takes part of the neighbour across the stronger edge; flat areas pass unchanged.
float3 fxaa(float2 uv, float2 texel) {
    float3 c = t_image_nomsaa_srcdof.Sample(smp_point, uv).rgb;
    float3 r = t_image_nomsaa_srcdof.Sample(smp_point, uv + float2(texel.x, 0)).rgb;
    float3 d = t_image_nomsaa_srcdof.Sample(smp_point, uv + float2(0, texel.y)).rgb;
    float lc = luma(c), lr = luma(r), ld = luma(d);
    float er = abs(lr - lc), ed = abs(ld - lc);
    float edge = max(er, ed);
    if (edge < max(0.0833, max(lc, max(lr, ld)) * 0.166)) return c;
    return lerp(c, er >= ed ? r : d, saturate(edge * 2 - 0.15) * 0.5);
}

// The volume's texel centres stand for the colours they map, so the colour is its own coordinate;
// the sampler clamps, as the darkest and brightest colours lie past the outer centres.
float3 grade(float3 c) {
    float3 o = t_grade.SampleLevel(smp_rtlinear, saturate(c).bgr, 0).rgb;
    return saturate(c + (o.bgr * 255 - 127) / 127);
}

float4 ps_resolve_fxaa(v2p_screen i) : SV_Target {
    return float4(grade(fxaa(i.uv, rtdim.xy)), 1);
}

// Down to the output size: the mean of the render-size image under the output pixel.
float4 ps_resolve_ssaa(v2p_screen i) : SV_Target {
    return float4(t_fxaa_image.Sample(smp_linear, i.uv).rgb, 1);
}

// The camera's motion per pixel into "$acc": the view-space position of "$pos" through this
// frame's projection and through last frame's view x projection (mblur_previous, from view space),
// the difference of the two screen positions scaled by the blur strength (zero with motion blur
// off). A pixel that holds no surface, or one behind either camera, does not move.
cbuffer cb_mblur : register(b7) {
    float4x4 mblur_current;
    float4x4 mblur_previous;
    float4 mblur_blur;
};

float4 ps_mblur_vels(v2p_screen i) : SV_Target {
    float4 p = t_position.Sample(smp_point, i.uv);
    float4 now = mul(mblur_current, float4(p.xyz, 1));
    float4 before = mul(mblur_previous, float4(p.xyz, 1));
    if (dot(p.xyz, p.xyz) == 0 || now.w <= 0.0001 || before.w <= 0.0001) return float4(0, 0, 0, 0);
    float2 v = (now.xy / now.w - before.xy / before.w) * mblur_blur.xy;
    return float4(v, 0, 0);
}

technique11 mblur_vels {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_mblur_vels()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}

technique11 combine {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_lit()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 resolve_fxaa {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_resolve_fxaa()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 resolve_ssaa {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_resolve_ssaa()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
