// The geometry passes of the deferred family: "normal" fills the surface, "simple" the cheap form.
// They are opaque: no "forward" technique, which would draw them again over the frame with the
// near objects. Options of the key arrive as defines.
struct v2p_geometry {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float3 normal : NORMAL0;
};

v2p_geometry vs_geometry(float3 p : POSITION, float4 n : NORMAL, float2 uv : TEXCOORD0) {
    v2p_geometry o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = uv;
    o.normal = mul(m_W, float4(n.xyz * 2 - 1, 0));
    return o;
}

// The level's vertices carry their texture coordinates as 16-bit integers, 1024 to a repeat, with
// the light map's pair after them.
v2p_geometry vs_level(float3 p : POSITION, float4 n : NORMAL, int4 uv : TEXCOORD0) {
    v2p_geometry o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = float2(uv.xy) / 1024.0;
    o.normal = mul(m_W, float4(n.xyz * 2 - 1, 0));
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

float4 ps_normal(v2p_geometry i) : SV_Target {
    float3 n = normalize(i.normal);
#ifdef use_bumpmap
    n = normalize(n + (s_bump.Sample(smp_base, i.uv).xyz * 2 - 1) * 0.5);
#endif
    float4 c = base_colour(i);
    // Every pixel of an opaque surface is drawn whole: alpha 1 whatever the texture holds.
    return float4(c.rgb * (0.5 + 0.5 * saturate(n.y)), 1);
}
float4 ps_simple(v2p_geometry i) : SV_Target {
    return float4(base_colour(i).rgb, 1);
}
