// The light the sun's reflective map throws into this frame's volume. Every cell gathers sixteen
// texels of the map around the point where the sun sees the cell: each texel reflects the sun's
// colour times its surface colour over its share of the surface, towards the cell by how squarely
// the surface faces it, fading with the square of the distance. The four variations turn the gather pattern,
// so the ring of four volumes samples the map at four different sets of texels.
#include "common.h"
#include "gi_volume.h"

cbuffer cb_sun : register(b6) {
    float4 sun_direction;
    float4 sun_position;
    float4 sun_color;
};

// The map: flux (surface colour), world normals and depth, in the atlas' lower left quadrant.
Texture2D t_rsm_flux : register(t4);
Texture2D t_rsm_normals : register(t5);
Texture2D t_rsm_depth : register(t6);

#ifndef variation
#define variation 0
#endif

gi_out ps_construct(g2p_volume i) {
    float3 t = volume_coords(i);
    float3 cell = lerp(gi_bbox[0].xyz, gi_bbox[1].xyz, t);
    float4 h = mul(m_P, float4(cell, 1));
    float2 at = h.xy / h.w * float2(0.5, -0.5) + 0.5;
    float4 r = 0, g = 0, b = 0;
    // Sixteen texels 1/12 of the map apart stand for the surface around them: each reflects what
    // falls on its share of the map's width (2 / m_P[0][0] world units).
    float spacing = 2.0 / m_P[0][0] / 12.0;
    float area = spacing * spacing;
    float angle = variation * 0.3926991;
    float2x2 turn = float2x2(cos(angle), -sin(angle), sin(angle), cos(angle));
    for (int k = 0; k < 16; ++k) {
        float2 o = mul(turn, float2(k & 3, k >> 2) - 1.5) * (1.0 / 12.0);
        float2 c = saturate(at + o);
        float2 q = float2(0, 0.5) + c * 0.5;
        float d = t_rsm_depth.SampleLevel(smp_point, q, 0).r;
        if (d >= 1) continue;
        float4 f = t_rsm_flux.SampleLevel(smp_point, q, 0);
        if (f.a <= 0) continue;
        float3 n = t_rsm_normals.SampleLevel(smp_point, q, 0).xyz;
        float4 w = mul(m_iP, float4(c.x * 2 - 1, 1 - c.y * 2, d, 1));
        float3 p = w.xyz / w.w;
        float3 to_cell = cell - p;
        // No closer than the texel's own size: the patch is a surface, not a point.
        float dist2 = max(dot(to_cell, to_cell), area);
        float3 dir = to_cell * rsqrt(dist2);
        float k_out = saturate(dot(n, dir)) * area / (3.14159 * dist2);
        // The light reaches the cell from the texel: it arrives along -dir.
        float4 lobe = float4(-dir, 1) * k_out;
        float3 flux = f.rgb * sun_color.rgb;
        r += lobe * flux.r;
        g += lobe * flux.g;
        b += lobe * flux.b;
    }
    gi_out o;
    o.r = r;
    o.g = g;
    o.b = b;
    return o;
}

technique11 construct {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetGeometryShader(CompileShader(gs_5_0, gs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_construct()));
        SetDepthStencilState(ds_volume, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_volume, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
