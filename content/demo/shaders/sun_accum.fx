// The sun's light added into "$acc": each lit pixel of the screen targets takes the sun's colour by
// how squarely its normal faces the sun, times what the sun shadow atlas and the clouds' shadow let
// through. Background pixels (normal w 0) take none.
//
// The atlas "$smd" holds three cascades in quadrants: the near one at the top left, the middle one
// at the top right, the far one at the bottom right. A pixel's view-space position goes through
// the first cascade's look-up that holds it; the look-ups give texture coordinates within the
// cascade and its depth, compared against four neighbouring texels of the stored depth. The
// position is first moved off its surface along the normal, by more where texels grow larger, so
// a surface does not shadow itself.
#include "common.h"

cbuffer cb_sun : register(b6) {
    float4 sun_direction; // towards the sun, view space
    float4 sun_position;
    float4 sun_color;
    float4x4 sun_shadow_near;
    float4x4 sun_shadow_mid;
    float4x4 sun_shadow_far;
};

// Only m_shadow is read here: the frame writes the clouds' shadow projection into it right before
// the sun's pass (the local lights write their own afterwards).
cbuffer cb_light : register(b12) {
    float4 Ldynamic_pos;
    float4 Ldynamic_color;
    float4 Ldynamic_params;
    float4x4 m_shadow;
};

Texture2D t_normal : register(t4);
Texture2D t_position : register(t6);
Texture2D t_smap : register(t7);
Texture2D t_clouds : register(t8);

// 1 lit, 0 shadowed, in between at a shadow's edge; -1 when the cascade does not hold the point.
float cascade_light(float4x4 lookup, float3 p, float2 corner, float texel) {
    // The far cascade's trapezoid is a projective map: divide by its w (1 for the others).
    float4 h = mul(lookup, float4(p, 1));
    if (h.w <= 0) return -1;
    float3 c = h.xyz / h.w;
    if (any(c.xy < 0) || any(c.xy > 1) || c.z > 1) return -1;
    float2 at = corner + c.xy * 0.5;
    float lit = 0;
    for (int k = 0; k < 4; ++k) {
        float2 o = float2(k & 1, k >> 1) - 0.5;
        float stored = t_smap.SampleLevel(smp_point, at + o * texel, 0).r;
        lit += c.z <= stored ? 0.25 : 0;
    }
    return lit;
}

float sun_shadow(float3 p, float3 n) {
    float2 size;
    t_smap.GetDimensions(size.x, size.y);
    float texel = 1.0 / max(size.x, 1);
    float3 q = p + n * (0.03 + 0.004 * p.z);
    float s = cascade_light(sun_shadow_near, q, float2(0, 0), texel);
    if (s < 0) s = cascade_light(sun_shadow_mid, q, float2(0.5, 0), texel);
    if (s < 0) s = cascade_light(sun_shadow_far, p + n * (0.1 + 0.01 * p.z), float2(0.5, 0.5), texel);
    return s < 0 ? 1 : s;
}

float4 ps_sun_accum(v2p_screen i) : SV_Target {
    float4 n = t_normal.Sample(smp_point, i.uv);
    if (n.w < 0.5) return float4(0, 0, 0, 0);
    float3 nn = normalize(n.xyz + float3(0, 0, 1e-6));
    float lit = saturate(dot(nn, sun_direction.xyz));
    float3 p = t_position.Sample(smp_point, i.uv).xyz;
    // The cloud layer's shadow: the clouds texture thrown onto the ground along m_shadow. Thick
    // cloud takes a tenth of the sun away: the sky's layer is thin beside the cascades' casters.
    float2 cuv = mul(m_shadow, float4(p, 1)).xy;
    float clouds = 1 - 0.1 * saturate(t_clouds.SampleLevel(smp_linear, cuv, 0).a);
    float shadow = lit > 0 ? sun_shadow(p, nn) : 1;
    return float4(sun_color.rgb * (lit * clouds * shadow), 0);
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
