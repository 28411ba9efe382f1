// Screen-space ambient occlusion into "$ssao": how much of the ambient light a pixel loses, which
// the combine takes from the lit image. It is drawn over the top left quarter of the target (half
// the width and height: a pixel per four of the screen's), which the combine reads at half its
// coordinates. Each lit pixel looks at eight neighbours along the directions of the occlusion
// kernel ("$aovec"), spread over a radius that shrinks with distance: a neighbour's view-space
// position above the pixel's surface (along its normal) and close to it occludes. Flat open
// ground loses nothing; corners and the feet of walls darken. Background pixels (normal w 0, a
// position of zero depth) lose nothing.
#include "common.h"

Texture2D t_zbuffer4x;
Texture2D t_mc;
Texture2D t_position : register(t4);
Texture2D t_normal : register(t5);

float4 ps_nssao(v2p_screen i) : SV_Target {
    float4 n = t_normal.Sample(smp_point, i.uv);
    if (n.w < 0.5) return float4(0, 0, 0, 0);
    float3 p = t_position.Sample(smp_point, i.uv).xyz;
    float3 nn = normalize(n.xyz + float3(0, 0, 1e-6));
    // Half a metre around the pixel, as a fraction of the screen at its distance.
    float radius = 0.5 / max(p.z, 0.5);
    float occluded = 0;
    for (int k = 0; k < 8; ++k) {
        float3 d = t_mc.Load(int3(k * 7 % 16, k * 2, 0)).xyz;
        float2 at = i.uv + d.xy * radius * (0.25 + 0.75 * d.z) * float2(rtdim.x / rtdim.y, 1);
        float3 q = t_position.SampleLevel(smp_point, at, 0).xyz;
        float3 v = q - p;
        float dist = length(v);
        float facing = saturate(dot(nn, v / max(dist, 1e-4)) - 0.1);
        occluded += q.z > 0 ? facing * saturate(1 - dist) : 0;
    }
    float ao = saturate(occluded / 8 * 2.0);
    return float4(ao, ao, ao, 1);
}

technique11 nssao {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_nssao()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
