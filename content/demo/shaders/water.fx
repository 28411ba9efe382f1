// Water surfaces, layout 10 (position, two texture coordinates). "mask" marks in the stencil where
// the surface is seen (1) and where something nearer hides it (0); "zfill" then pushes the depth
// of the seen part to the far plane, so the mirrored scene draws there and the depth read back
// afterwards shows the reflection, not the surface. The zone's colour is laid over the scene in the
// forward pass at its near opacity, where nothing nearer hides the surface; the distortion adds
// nothing yet. With use_sun the forward colour is lit by the sun's colour as well. The player's lamp
// lights it too: the deferred passes never see the surface, which the mirrored scene lies behind.
#include "common.h"

cbuffer cb_sun : register(b6) {
    float4 sun_direction;
    float4 sun_position;
    float4 sun_color;
};
cbuffer cb_water : register(b9) {
    float4 water_color;
    float4 water_blend;
    float4 water_transition;
    float4 water_move;
    float4 water_filter;
};

DepthStencilState ds_water_mask {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
    StencilEnable = TRUE;
    FrontFaceStencilFunc = ALWAYS;
    FrontFaceStencilPass = REPLACE;
    FrontFaceStencilDepthFail = ZERO;
    BackFaceStencilFunc = ALWAYS;
    BackFaceStencilPass = REPLACE;
    BackFaceStencilDepthFail = ZERO;
};
DepthStencilState ds_water_zfill {
    DepthEnable = TRUE;
    DepthWriteMask = ALL;
    DepthFunc = ALWAYS;
    StencilEnable = TRUE;
    StencilWriteMask = 0;
    FrontFaceStencilFunc = EQUAL;
    BackFaceStencilFunc = EQUAL;
};
DepthStencilState ds_water_test {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

BlendState bs_keep {
    BlendEnable[0] = TRUE;
    SrcBlend = ZERO;
    DestBlend = ONE;
};

// The viewer's lamp (view space): Ldynamic_pos (position, 1 / reach^2), Ldynamic_color (black while
// it is off), m_shadow (view space to the lamp's clip space, its cone a unit circle in x, y over w).
cbuffer cb_light : register(b12) {
    float4 Ldynamic_pos;
    float4 Ldynamic_color;
    float4 Ldynamic_params;
    float4x4 m_shadow;
};

struct v2p_water {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float3 vpos : TEXCOORD1;
};

v2p_water vs_water(float3 p : POSITION, float2 uv : TEXCOORD0) {
    v2p_water o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = uv;
    o.vpos = mul(m_WV, float4(p, 1));
    return o;
}

// How much of the lamp reaches a view-space point: the fall-off by distance inside its cone.
float viewer_lamp(float3 vp) {
    float3 to = Ldynamic_pos.xyz - vp;
    float falloff = saturate(1 - dot(to, to) * Ldynamic_pos.w);
    float4 q = mul(m_shadow, float4(vp, 1));
    if (q.w <= 0) return 0;
    // A round cone with a soft rim, as the lamp lights the scene.
    return falloff * falloff * saturate((1 - length(q.xy / q.w)) * 6);
}

// Just short of the far plane, so the far clip keeps it.
v2p_water vs_far(float3 p : POSITION, float2 uv : TEXCOORD0) {
    v2p_water o = vs_water(p, uv);
    o.pos.z = o.pos.w * 0.999999;
    return o;
}

float4 ps_place(v2p_water i) : SV_Target { return float4(0, 0, 0, 0); }

float4 ps_forward(v2p_water i) : SV_Target {
    float3 c = water_color.rgb;
#ifdef use_sun
    c = c * (0.5 + 0.5 * saturate(sun_color.rgb));
#endif
    // The lamp's light comes back off the surface: its colour through the water's, with a sheen of
    // its own, and the lit spot more opaque, since the mirrored scene beneath is not lit by it.
    float3 lamp = Ldynamic_color.rgb * viewer_lamp(i.vpos);
    c += lamp * (water_color.rgb + 0.25);
    return float4(c, saturate(water_blend.x + dot(lamp, float3(0.2, 0.2, 0.2))));
}

technique11 mask {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_water()));
        SetPixelShader(CompileShader(ps_5_0, ps_place()));
        SetDepthStencilState(ds_water_mask, 1);
        SetRasterizerState(rs_none);
        SetBlendState(bs_keep, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 zfill {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_far()));
        SetPixelShader(CompileShader(ps_5_0, ps_place()));
        SetDepthStencilState(ds_water_zfill, 1);
        SetRasterizerState(rs_none);
        SetBlendState(bs_keep, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 forward {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_water()));
        SetPixelShader(CompileShader(ps_5_0, ps_forward()));
        SetDepthStencilState(ds_water_test, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_alpha, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 distort {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_water()));
        SetPixelShader(CompileShader(ps_5_0, ps_place()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_keep, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
