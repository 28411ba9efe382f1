// The geometry passes of the deferred family: "normal" fills the surface, "simple" the cheap form,
// "forward" the lit colour for reflections. Options of the key arrive as defines.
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

float4 base_colour(v2p_geometry i) {
    float4 c = surf_color * s_base.Sample(smp_base, i.uv);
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
    return float4(c.rgb * (0.5 + 0.5 * saturate(n.y)), c.a);
}
float4 ps_simple(v2p_geometry i) : SV_Target {
    return base_colour(i);
}
float4 ps_forward(v2p_geometry i) : SV_Target {
    return base_colour(i) * float4(0.8, 0.8, 0.8, 1);
}
