// The fill of one slot of the light volumes from the sun's reflective shadow map (the middle
// cascade's quadrant of "$smd", "$rsmn" and "$rsmf"). Each cell looks at a grid of the map's texels
// around the point below it, as seen from the sun: each texel is a small surface the sun lights,
// sending its flux on into the half space its normal faces, falling off with the square of the
// distance. The variation shifts the grid by half a step (four patterns), so the ring of four
// slots samples four grids. m_WVP is the map's view x projection.
#include "common.h"
#include "gi.h"

Texture2D t_rsm_normals : register(t4);
Texture2D t_rsm_depth : register(t5);
Texture2D t_rsm_flux : register(t6);

#ifndef variation
#define variation 0
#endif

static const int grid = 5;
// The radius in world units the grid spans around the cell's point.
static const float reach = 7.5;

float2 rsm_uv(float3 p) {
    float4 c = mul(m_WVP, float4(p, 1));
    float2 n = c.xy / c.w;
    return float2(n.x * 0.5 + 0.5, 0.5 - n.y * 0.5);
}

gi_out ps_construct(p_gi i) {
    float3 t = gi_cell_uvw(i);
    float3 p = lerp(gi_bbox[0].xyz, gi_bbox[1].xyz, t);
    float2 centre = rsm_uv(p);
    // How far the reach lies on the map: the widest of the three axes seen from the sun.
    float2 ux = rsm_uv(p + float3(reach, 0, 0)) - centre;
    float2 uy = rsm_uv(p + float3(0, reach, 0)) - centre;
    float2 uz = rsm_uv(p + float3(0, 0, reach)) - centre;
    float span = max(length(ux), max(length(uy), length(uz)));
    float step = 2 * span / grid;
    float2 jitter = (float2(variation & 1, variation >> 1) * 0.5 - 0.25) * step;
    // Each sample stands for a step x step square of the map: its area across the sun's rays, the
    // flux a texel of the map carries being the light through that area (a slanted surface takes
    // more of the ground but fewer of the rays).
    float3 du = mul(m_iVP, float4(2 * step, 0, 0, 0)).xyz;
    float3 dv = mul(m_iVP, float4(0, 2 * step, 0, 0)).xyz;
    float area = length(cross(du, dv));
    float cell = (gi_bbox[1].x - gi_bbox[0].x) / gi_cells.x;
    float cell2 = cell * cell;
    gi_out o;
    o.r = o.g = o.b = float4(0, 0, 0, 0);
    for (int y = 0; y < grid; ++y) {
        for (int x = 0; x < grid; ++x) {
            float2 uv = centre + (float2(x, y) - (grid - 1) * 0.5) * step + jitter;
            if (any(uv < 0) || any(uv > 1)) continue;
            float2 at = float2(0.5, 0) + uv * 0.5;
            float d = t_rsm_depth.SampleLevel(smp_point, at, 0).r;
            if (d >= 1) continue;
            float4 w = mul(m_iVP, float4(uv.x * 2 - 1, 1 - uv.y * 2, d, 1));
            float3 x_l = w.xyz / w.w;
            float3 n_l = t_rsm_normals.SampleLevel(smp_point, at, 0).xyz;
            float3 v = p - x_l;
            float d2 = dot(v, v);
            if (d2 < 1e-6) continue;
            float3 dir = v * rsqrt(d2);
            float cosine = dot(n_l, dir);
            if (cosine <= 0) continue;
            float3 flux = t_rsm_flux.SampleLevel(smp_point, at, 0).rgb;
            float k = cosine * area / (3.141593 * max(d2, cell2));
            // The light arrives at the cell from the texel: the direction back towards it.
            float4 basis = sh_project(-dir, 1);
            o.r += basis * (flux.r * k);
            o.g += basis * (flux.g * k);
            o.b += basis * (flux.b * k);
        }
    }
    return o;
}

technique11 construct {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_gi()));
        SetGeometryShader(CompileShader(gs_5_0, gs_gi()));
        SetPixelShader(CompileShader(ps_5_0, ps_construct()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_volumes, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
