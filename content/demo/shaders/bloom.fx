// The bloom and depth-of-field chain over the lit image "$tmp0", at a quarter of the render size.
// "build" writes the two depth-of-field sources ("$blm1", "$blm2": the image taken down) and the
// bloom source ("$blm3": what is brighter than the threshold). "filter_x" and "filter_y" blur a
// source along one axis into the scratch "$blmt", "filter_b" blurs the bloom in both, and
// "filter_t" copies the scratch back. The wide pyramid takes the bloom down by halves
// ("scaleN" into "$bxNt", "filterN" blurred into "$bxN") and "upscale" adds the levels, each
// wider, onto "$blm3".
#include "common.h"

// Slot 3 stays free: the resolve reads the colour grade there, and a slot a later effect does
// not bind keeps what was bound last.
Texture2D t_image_nomsaa_srcdof : register(t0);
Texture2D t_fx : register(t1);
Texture2D t_fy : register(t2);
Texture2D t_fb : register(t4);
Texture2D t_fx1 : register(t5);
Texture2D t_fb2 : register(t6);
Texture2D t_fb2t : register(t7);
Texture2D t_fb4 : register(t8);
Texture2D t_fb4t : register(t9);
Texture2D t_fb8 : register(t10);
Texture2D t_fb8t : register(t11);
Texture2D t_fb16 : register(t12);
Texture2D t_fb16t : register(t13);

// Above 1 a colour glows: the lamps' bright cores and the sunlit highlights.
static const float bloom_threshold = 0.9;
static const float bloom_strength = 0.6;

// Texel steps as multiples of the render size's (rtdim.xy): the bloom images are a quarter of
// it, the pyramid's levels an eighth to a sixty-fourth.
// Four bilinear taps: the mean of the 4 x 4 source pixels under a pixel a quarter the size.
#define DOWN4(tex, uv, d) ((tex.SampleLevel(smp_rtlinear, uv + float2(-(d).x, -(d).y), 0).rgb + tex.SampleLevel(smp_rtlinear, uv + float2((d).x, -(d).y), 0).rgb + tex.SampleLevel(smp_rtlinear, uv + float2(-(d).x, (d).y), 0).rgb + tex.SampleLevel(smp_rtlinear, uv + float2((d).x, (d).y), 0).rgb) * 0.25)
// Nine taps of a Gaussian along one axis.
#define BLUR9(out, tex, uv, st) { out = tex.SampleLevel(smp_rtlinear, uv, 0).rgb * gauss[0]; for (int k_ = 1; k_ < 5; ++k_) out += (tex.SampleLevel(smp_rtlinear, uv + (st) * k_, 0).rgb + tex.SampleLevel(smp_rtlinear, uv - (st) * k_, 0).rgb) * gauss[k_]; }
// Both axes at once: a 3 x 3 grid of bilinear taps 1.5 texels apart, about a 6 x 6 tent.
#define BLUR2(out, tex, uv, d) { out = 0; for (int y_ = -1; y_ <= 1; ++y_) for (int x_ = -1; x_ <= 1; ++x_) out += tex.SampleLevel(smp_rtlinear, uv + (d) * 1.5 * float2(x_, y_), 0).rgb * ((x_ == 0 ? 2 : 1) * (y_ == 0 ? 2 : 1)); out /= 16; }

static const float gauss[5] = {0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216};

struct build_out {
    float4 dof_near : SV_Target0;
    float4 dof_far : SV_Target1;
    float4 bloom : SV_Target2;
};

build_out ps_build(v2p_screen i) {
    float3 c = DOWN4(t_image_nomsaa_srcdof, i.uv, rtdim.xy);
    build_out o;
    o.dof_near = float4(c, 1);
    o.dof_far = float4(c, 1);
    float l = max(c.r, max(c.g, c.b));
    o.bloom = float4(c * (saturate(l - bloom_threshold) / max(l, 1e-4)) * bloom_strength, 1);
    return o;
}

float4 ps_filter_x(v2p_screen i) : SV_Target {
    float3 c;
    BLUR9(c, t_fx, i.uv, float2(rtdim.x * 4, 0));
    return float4(c, 1);
}
float4 ps_filter_y(v2p_screen i) : SV_Target {
    float3 c;
    BLUR9(c, t_fy, i.uv, float2(0, rtdim.y * 4));
    return float4(c, 1);
}
float4 ps_filter_b(v2p_screen i) : SV_Target {
    float3 c;
    BLUR2(c, t_fb, i.uv, rtdim.xy * 4);
    return float4(c, 1);
}
float4 ps_filter_t(v2p_screen i) : SV_Target {
    return float4(t_fx1.SampleLevel(smp_point, i.uv, 0).rgb, 1);
}
float4 ps_scale2(v2p_screen i) : SV_Target {
    return float4(DOWN4(t_fb, i.uv, rtdim.xy * 4) , 1);
}
float4 ps_filter2(v2p_screen i) : SV_Target {
    float3 c;
    BLUR2(c, t_fb2t, i.uv, rtdim.xy * 8);
    return float4(c, 1);
}
float4 ps_scale4(v2p_screen i) : SV_Target {
    return float4(DOWN4(t_fb2, i.uv, rtdim.xy * 8), 1);
}
float4 ps_filter4(v2p_screen i) : SV_Target {
    float3 c;
    BLUR2(c, t_fb4t, i.uv, rtdim.xy * 16);
    return float4(c, 1);
}
float4 ps_scale8(v2p_screen i) : SV_Target {
    return float4(DOWN4(t_fb4, i.uv, rtdim.xy * 16), 1);
}
float4 ps_filter8(v2p_screen i) : SV_Target {
    float3 c;
    BLUR2(c, t_fb8t, i.uv, rtdim.xy * 32);
    return float4(c, 1);
}
float4 ps_scale16(v2p_screen i) : SV_Target {
    return float4(DOWN4(t_fb8, i.uv, rtdim.xy * 32), 1);
}
float4 ps_filter16(v2p_screen i) : SV_Target {
    float3 c;
    BLUR2(c, t_fb16t, i.uv, rtdim.xy * 64);
    return float4(c, 1);
}
// Added onto the bloom it was taken from, so it reads none of its own target.
float4 ps_upscale(v2p_screen i) : SV_Target {
    float3 c = t_fb2.SampleLevel(smp_rtlinear, i.uv, 0).rgb * 0.4 + t_fb4.SampleLevel(smp_rtlinear, i.uv, 0).rgb * 0.3 +
               t_fb8.SampleLevel(smp_rtlinear, i.uv, 0).rgb * 0.2 + t_fb16.SampleLevel(smp_rtlinear, i.uv, 0).rgb * 0.1;
    return float4(c, 1);
}

BlendState bs_add {
    BlendEnable[0] = TRUE;
    SrcBlend = ONE;
    DestBlend = ONE;
};

technique11 build {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_build()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter_x {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter_x()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter_y {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter_y()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter_b {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter_b()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter_t {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter_t()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 scale2 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_scale2()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter2 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter2()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 scale4 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_scale4()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter4 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter4()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 scale8 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_scale8()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter8 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter8()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 scale16 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_scale16()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 filter16 {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_filter16()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 upscale {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_upscale()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
