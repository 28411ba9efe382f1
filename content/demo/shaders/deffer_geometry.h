// The geometry passes of the deferred family: "shadow" writes depth alone into the sun's cascades
// (the projection is the cascade's, the view the identity); "normal" and "simple" (the cheap form)
// write the surface attributes of the screen targets: the view-space position, the view-space normal with
// w 1 (the pixel is lit by the lighting passes) and the surface colour. They are opaque: no
// "forward" technique, which would draw them again over the frame with the near objects. Options
// of the key arrive as defines. Every vertex stage declares each element of its layout, in the
// layout's order, whether it reads it or not: inputs take their locations in the order they are
// declared, and the input layouts take theirs from the layout techniques of dx10_layouts.
struct v2p_geometry {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float3 normal : NORMAL0;
    float3 view_pos : TEXCOORD1;
};

struct gbuffer_out {
    float4 position : SV_Target0;
    float4 normal : SV_Target1;
    float4 colour : SV_Target2;
};

v2p_geometry vs_geometry(float3 p
                         : POSITION, float4 n
                         : NORMAL, float4 tangent
                         : TANGENT, float4 binormal
                         : BINORMAL, float2 uv
                         : TEXCOORD0) {
    v2p_geometry o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = uv;
    o.normal = mul(m_WV, float4(n.xyz * 2 - 1, 0));
    o.view_pos = mul(m_WV, float4(p, 1));
    return o;
}

// Copies of one model drawn at once: each copy's record holds three rows of its placement and its
// light. Where the pass shades, the rows are the world times the view, so only the projection is
// left; where it draws depth alone, they are the world, and the view and projection follow (the
// shadow passes' view is the identity). The layout is "i_static".
float3 instance_point(float4 r0, float4 r1, float4 r2, float4 v) {
    return float3(dot(r0, v), dot(r1, v), dot(r2, v));
}
v2p_geometry vs_geometry_instanced(float3 p
                                   : POSITION, float4 n
                                   : NORMAL, float4 tangent
                                   : TANGENT, float4 binormal
                                   : BINORMAL, float2 uv
                                   : TEXCOORD0, float4 r0
                                   : inst0, float4 r1
                                   : inst1, float4 r2
                                   : inst2) {
    v2p_geometry o;
    o.view_pos = instance_point(r0, r1, r2, float4(p, 1));
    o.pos = mul(m_P, float4(o.view_pos, 1));
    o.uv = uv;
    o.normal = instance_point(r0, r1, r2, float4(n.xyz * 2 - 1, 0));
    return o;
}
// The sun's reflective map shades in the world (its view is the identity) from world rows.
v2p_geometry vs_geometry_instanced_world(float3 p
                                         : POSITION, float4 n
                                         : NORMAL, float4 tangent
                                         : TANGENT, float4 binormal
                                         : BINORMAL, float2 uv
                                         : TEXCOORD0, float4 r0
                                         : inst0, float4 r1
                                         : inst1, float4 r2
                                         : inst2) {
    v2p_geometry o;
    float3 w = instance_point(r0, r1, r2, float4(p, 1));
    o.pos = mul(m_VP, float4(w, 1));
    o.uv = uv;
    o.normal = instance_point(r0, r1, r2, float4(n.xyz * 2 - 1, 0));
    o.view_pos = mul(m_V, float4(w, 1));
    return o;
}
float4 vs_geometry_instanced_depth(float3 p
                                   : POSITION, float4 n
                                   : NORMAL, float4 tangent
                                   : TANGENT, float4 binormal
                                   : BINORMAL, float2 uv
                                   : TEXCOORD0, float4 r0
                                   : inst0, float4 r1
                                   : inst1, float4 r2
                                   : inst2)
    : SV_Position {
    return mul(m_VP, float4(instance_point(r0, r1, r2, float4(p, 1)), 1));
}

// The level's vertices carry their texture coordinates as 16-bit integers, 1024 to a repeat, with
// the light map's pair after them.
v2p_geometry vs_level(float3 p
                      : POSITION, float4 n
                      : NORMAL, float4 tangent
                      : TANGENT, float4 binormal
                      : BINORMAL, int4 uv
                      : TEXCOORD0) {
    v2p_geometry o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = float2(uv.xy) / 1024.0;
    o.normal = mul(m_WV, float4(n.xyz * 2 - 1, 0));
    o.view_pos = mul(m_WV, float4(p, 1));
    return o;
}

// The base texture tinted by the surface colour of its surface vectors; a surface whose textures
// give no vectors has a colour of zero there, which leaves the texture as it is. Sampled linearly:
// anisotropic filtering of floors seen at a grazing angle costs a software rasteriser whole frames.
float4 base_colour(v2p_geometry i) {
    float3 tint = any(surf_color.rgb) ? surf_color.rgb : float3(1, 1, 1);
    float4 c = s_base.Sample(smp_linear, i.uv) * float4(tint, 1);
#ifdef use_detail
    c.rgb *= s_detail.Sample(smp_base, i.uv * 4).rgb * 2;
#endif
#ifdef use_lmao
    c.rgb *= s_hemi.Sample(smp_linear, i.uv).rgb;
#endif
    return c;
}

// Faces seen from behind (level faces are not culled) turn their normal towards the eye.
float3 facing_normal(v2p_geometry i, float3 n) {
    return dot(n, i.view_pos) > 0 ? -n : n;
}

gbuffer_out ps_normal(v2p_geometry i) {
    float3 n = normalize(i.normal);
#ifdef use_bumpmap
    n = normalize(n + mul(m_V, float4((s_bump.Sample(smp_base, i.uv).xyz * 2 - 1) * 0.5, 0)));
#endif
    gbuffer_out o;
    o.position = float4(i.view_pos, 1);
    o.normal = float4(facing_normal(i, n), 1);
    // Every pixel of an opaque surface is drawn whole: alpha 1 whatever the texture holds.
    o.colour = float4(base_colour(i).rgb, 1);
    return o;
}
gbuffer_out ps_simple(v2p_geometry i) {
    gbuffer_out o;
    o.position = float4(i.view_pos, 1);
    o.normal = float4(facing_normal(i, normalize(i.normal)), 1);
    o.colour = float4(base_colour(i).rgb, 1);
    return o;
}

// The sun's reflective map ("shadow_rsm"): each texel the sun sees, its surface colour and world
// normal (the view is the identity there, so the vertex stage's view-space normal is the world's).
// The bounced light's volumes gather it.
struct rsm_out {
    float4 flux : SV_Target0;
    float4 normal : SV_Target1;
};
rsm_out ps_rsm(v2p_geometry i) {
    rsm_out o;
    o.flux = float4(base_colour(i).rgb, 1);
    o.normal = float4(normalize(i.normal), 1);
    return o;
}

float4 vs_geometry_depth(float3 p
                         : POSITION, float4 n
                         : NORMAL, float4 tangent
                         : TANGENT, float4 binormal
                         : BINORMAL, float2 uv
                         : TEXCOORD0)
    : SV_Position {
    return mul(m_WVP, float4(p, 1));
}
float4 vs_level_depth(float3 p
                      : POSITION, float4 n
                      : NORMAL, float4 tangent
                      : TANGENT, float4 binormal
                      : BINORMAL, int4 uv
                      : TEXCOORD0)
    : SV_Position {
    return mul(m_WVP, float4(p, 1));
}
// No colour target is bound: the depth is the pass's whole work.
// The depth pre-pass: the colour target bound then keeps what it holds.
BlendState bs_depth_only {
    BlendEnable[0] = FALSE;
    RenderTargetWriteMask[0] = 0;
};

float4 ps_depth() : SV_Target {
    return float4(0, 0, 0, 0);
}
