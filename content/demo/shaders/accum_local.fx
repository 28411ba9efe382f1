// One local light added into "$acc". The light's volume mesh is drawn with the scene's depth bound:
// "accum" draws its front faces where they lie before the scene (the camera outside the volume),
// "accum_bf" its back faces where they lie behind the scene (the camera inside). Before either, the
// masks mark in stencil bit 0x80 the pixels whose surface may lie inside the volume: "mask_cw" where
// a back face lies behind the surface, then, with the camera's near plane cutting the volume,
// "mask_ccw" unmarks where a front face lies behind it (the surface before the volume). The lighting
// pass draws only the marked pixels and unmarks every pixel it covers, so the next light starts
// from a clear bit. "overdraw" and "overdraw_bf" add a constant grey per pass instead (the overdraw
// view). "forward" draws the light's volume slices: view-aligned quads (view-space corners) cut by the
// clip planes to the light's shape, each adding a little of the light scattered in the air where it
// lies before the scene. Each covered pixel
// reads its view-space position and normal from the surface attributes and takes the light's
// colour by distance, by the light's shape and, for the shadowed types, by what the shadow atlas
// "$smd" lets through. The key's define names the light type.
//
// Constants (view space): Ldynamic_pos (position, 1 / range^2), Ldynamic_color (colour, specular),
// Ldynamic_params (the light's axis; w 1: no shadow map this frame), light_xform_inv (view space to the
// light's clip space: x, y in [-1, 1], depth in [0, 1]), m_shadow (view space to the atlas texture
// coordinates and depth), Ldynamic_triC (a tri-colour light's three colours: edge-on, facing and
// turned away, each with its specular factor).
#include "common.h"

cbuffer cb_light : register(b12) {
    float4 Ldynamic_pos;
    float4 Ldynamic_color;
    float4 Ldynamic_params;
    float4x4 m_shadow;
    float4 m_lmap;
    float4x4 light_xform_inv;
    float4 eye_pos_lxfi;
    float4 Ldynamic_triC[3];
};

Texture2D t_normal : register(t4);
Texture2D t_position : register(t6);
Texture2D t_smap : register(t7);
Texture2D t_lmap : register(t8);

#if defined(spot_normal) || defined(spot_shadowed) || defined(spot_ambient)
#define shape_spot
#endif
#if defined(quad_normal) || defined(quad_shadowed) || defined(quad_ambient) || defined(omni_shadowed)
#define shape_quad
#endif
#if defined(directional_normal) || defined(directional_shadowed)
#define shape_box
#endif
#if defined(omni_shadowed) || defined(spot_shadowed) || defined(quad_shadowed) || defined(directional_shadowed)
#define with_shadow
#endif
#if defined(omni_ambient) || defined(spot_ambient) || defined(quad_ambient) || defined(elliptic_ambient) || defined(halfomni_ambient)
#define wrap_lighting
#endif
#if defined(halfomni_normal) || defined(halfomni_ambient)
#define shape_half
#endif

DepthStencilState ds_front {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
    StencilEnable = TRUE;
    StencilReadMask = 0x80;
    StencilWriteMask = 0x80;
    FrontFaceStencilFunc = EQUAL;
    FrontFaceStencilPass = ZERO;
    FrontFaceStencilDepthFail = ZERO;
    BackFaceStencilFunc = EQUAL;
    BackFaceStencilPass = ZERO;
    BackFaceStencilDepthFail = ZERO;
};
DepthStencilState ds_back {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = GREATER_EQUAL;
    StencilEnable = TRUE;
    StencilReadMask = 0x80;
    StencilWriteMask = 0x80;
    FrontFaceStencilFunc = EQUAL;
    FrontFaceStencilPass = ZERO;
    FrontFaceStencilDepthFail = ZERO;
    BackFaceStencilFunc = EQUAL;
    BackFaceStencilPass = ZERO;
    BackFaceStencilDepthFail = ZERO;
};
// Back faces behind the surface mark it.
DepthStencilState ds_mask_back {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = GREATER_EQUAL;
    StencilEnable = TRUE;
    StencilReadMask = 0x80;
    StencilWriteMask = 0x80;
    FrontFaceStencilFunc = ALWAYS;
    FrontFaceStencilPass = REPLACE;
    BackFaceStencilFunc = ALWAYS;
    BackFaceStencilPass = REPLACE;
};
// Front faces behind the surface unmark it.
DepthStencilState ds_mask_front {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = GREATER;
    StencilEnable = TRUE;
    StencilReadMask = 0x80;
    StencilWriteMask = 0x80;
    FrontFaceStencilFunc = ALWAYS;
    FrontFaceStencilPass = ZERO;
    BackFaceStencilFunc = ALWAYS;
    BackFaceStencilPass = ZERO;
};
RasterizerState rs_front_faces {
    CullMode = BACK;
};
RasterizerState rs_back_faces {
    CullMode = FRONT;
};
BlendState bs_none {
    BlendEnable[0] = FALSE;
    RenderTargetWriteMask[0] = 0;
};
BlendState bs_add {
    BlendEnable[0] = TRUE;
    SrcBlend = ONE;
    DestBlend = ONE;
    SrcBlendAlpha = ONE;
    DestBlendAlpha = ONE;
};

float4 vs_volume(float3 p : POSITION) : SV_Position {
    float3 world = mul(m_W, float4(p, 1));
    return mul(m_VP, float4(world, 1));
}

// 1 lit, 0 shadowed: four taps of the stored depth round the point's place in the atlas.
float shadow_factor(float3 p, float3 n) {
    float4 s = mul(m_shadow, float4(p + n * 0.04, 1));
    if (s.w <= 0) return 1;
    float3 c = s.xyz / s.w;
    float2 size;
    t_smap.GetDimensions(size.x, size.y);
    float texel = 1.0 / max(size.x, 1);
    float lit = 0;
    for (int k = 0; k < 4; ++k) {
        float2 o = float2(k & 1, k >> 1) - 0.5;
        float stored = t_smap.SampleLevel(smp_point, c.xy + o * texel, 0).r;
        lit += c.z - 0.0015 <= stored ? 0.25 : 0;
    }
    return lit;
}

float4 ps_mask(float4 pos : SV_Position) : SV_Target {
    return float4(0, 0, 0, 0);
}

float4 ps_overdraw(float4 pos : SV_Position) : SV_Target {
    return float4(0.05, 0.05, 0.05, 0);
}

struct slice_out {
    float4 pos : SV_Position;
    float3 view_pos : TEXCOORD0;
};

slice_out vs_slice(float3 p : POSITION) {
    slice_out o;
    o.pos = mul(m_P, float4(p, 1));
    o.view_pos = p;
    return o;
}

// One slice's share of the light the air scatters towards the eye, 0.1 units of it.
float4 ps_slice(slice_out i) : SV_Target {
    float3 p = i.view_pos;
    for (int k = 0; k < 6; ++k)
        if (dot(clipplanes[k].xyz, p) + clipplanes[k].w > 0) discard;
    float4 q = mul(light_xform_inv, float4(p, 1));
    float falloff = 1;
#ifdef shape_box
    falloff = saturate(1 - q.z);
#else
    float3 to = Ldynamic_pos.xyz - p;
    falloff = saturate(1 - dot(to, to) * Ldynamic_pos.w);
    falloff *= falloff;
#endif
    float shadow = 1;
#ifdef with_shadow
    if (Ldynamic_params.w < 0.5) shadow = shadow_factor(p, float3(0, 0, 0));
#endif
#ifdef tric
    float3 air = Ldynamic_triC[1].rgb;
#else
    float3 air = Ldynamic_color.rgb;
#endif
    return float4(air * (falloff * shadow * 0.03), 0);
}

float4 ps_accum(float4 pos : SV_Position) : SV_Target {
    float2 uv = pos.xy * rtdim.xy;
    float4 n = t_normal.Sample(smp_point, uv);
    if (n.w < 0.5) return float4(0, 0, 0, 0);
    float3 nn = normalize(n.xyz + float3(0, 0, 1e-6));
    float3 p = t_position.Sample(smp_point, uv).xyz;
    float3 to = Ldynamic_pos.xyz - p;
    float d2 = dot(to, to);
    float3 l = to * rsqrt(max(d2, 1e-8));
    float4 q = mul(light_xform_inv, float4(p, 1));
#ifdef shape_box
    // Parallel light along the box's depth, fading towards its far end.
    l = -Ldynamic_params.xyz;
    if (any(abs(q.xy) > 1) || q.z < 0 || q.z > 1) return float4(0, 0, 0, 0);
    float falloff = 1 - q.z;
    float2 lmap_uv = q.xy * float2(0.5, -0.5) + 0.5;
#else
    float falloff = saturate(1 - d2 * Ldynamic_pos.w);
    falloff *= falloff;
    float2 lmap_uv = float2(0.5, 0.5);
#endif
#if defined(shape_spot) || defined(shape_quad)
    if (q.w <= 0) return float4(0, 0, 0, 0);
    float2 c = q.xy / q.w;
    lmap_uv = c * float2(0.5, -0.5) + 0.5;
#ifdef shape_spot
    // A round cone with a soft rim.
    falloff *= saturate((1 - length(c)) * 6);
#else
    if (any(abs(c) > 1)) return float4(0, 0, 0, 0);
#endif
#endif
#ifdef shape_half
    if (dot(-l, Ldynamic_params.xyz) < 0) return float4(0, 0, 0, 0);
#endif
#ifdef tric
    // Three colours by how the surface turns to the light: the second edge-on, blending into the
    // first as it faces the light and into the third as it turns away. Nothing in reach stays
    // unlit: the colours carry the shading.
    float facing = dot(nn, l);
    float3 colour = facing >= 0 ? lerp(Ldynamic_triC[0].rgb, Ldynamic_triC[1].rgb, facing)
                                : lerp(Ldynamic_triC[0].rgb, Ldynamic_triC[2].rgb, -facing);
    float lit = 1;
#else
#ifdef wrap_lighting
    float lit = saturate(dot(nn, l) * 0.5 + 0.5);
#else
    float lit = saturate(dot(nn, l));
#endif
    float3 colour = Ldynamic_color.rgb;
#endif
#ifdef enable_lmap
    colour *= t_lmap.SampleLevel(smp_linear, lmap_uv, 0).rgb;
#endif
    float shadow = 1;
#ifdef with_shadow
    if (lit * falloff > 0 && Ldynamic_params.w < 0.5) shadow = shadow_factor(p, nn);
#endif
    return float4(colour * (lit * falloff * shadow), 0);
}

technique11 accum {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_accum()));
        SetDepthStencilState(ds_front, 0x80);
        SetRasterizerState(rs_front_faces);
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 accum_bf {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_accum()));
        SetDepthStencilState(ds_back, 0x80);
        SetRasterizerState(rs_back_faces);
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 overdraw {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_overdraw()));
        SetDepthStencilState(ds_front, 0x80);
        SetRasterizerState(rs_front_faces);
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 overdraw_bf {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_overdraw()));
        SetDepthStencilState(ds_back, 0x80);
        SetRasterizerState(rs_back_faces);
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 mask_cw {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_mask()));
        SetDepthStencilState(ds_mask_back, 0x80);
        SetRasterizerState(rs_back_faces);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
technique11 mask_ccw {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_mask()));
        SetDepthStencilState(ds_mask_front, 0x80);
        SetRasterizerState(rs_front_faces);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
DepthStencilState ds_slice {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};
RasterizerState rs_both_faces {
    CullMode = NONE;
};
technique11 forward {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_slice()));
        SetPixelShader(CompileShader(ps_5_0, ps_slice()));
        SetDepthStencilState(ds_slice, 0);
        SetRasterizerState(rs_both_faces);
        SetBlendState(bs_add, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
