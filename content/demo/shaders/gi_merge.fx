// The ring's four volumes merged into the accumulation volumes the lit frame reads: this frame's
// own, and the three older ones each shifted by where its box lay (gi_bbox holds the three shifts
// in texture coordinates); a texel outside an older volume takes nothing from it.
#include "common.h"
#include "gi_volume.h"

// From the surface slots on: no volume pass reads a material, and a stage's slots end at 14.

Texture3D t_shr : register(t2);
Texture3D t_shg : register(t3);
Texture3D t_shb : register(t4);
Texture3D t_shr0 : register(t5);
Texture3D t_shg0 : register(t6);
Texture3D t_shb0 : register(t7);
Texture3D t_shr1 : register(t8);
Texture3D t_shg1 : register(t9);
Texture3D t_shb1 : register(t10);
Texture3D t_shr2 : register(t11);
Texture3D t_shg2 : register(t12);
Texture3D t_shb2 : register(t13);

float inside(float3 t) {
    return all(t >= 0) && all(t <= 1) ? 1 : 0;
}

gi_out ps_merge(g2p_volume i) {
    float3 t = volume_coords(i);
    float3 t0 = t + gi_bbox[0].xyz, t1 = t + gi_bbox[1].xyz, t2 = t + gi_bbox[2].xyz;
    float k0 = inside(t0), k1 = inside(t1), k2 = inside(t2);
    gi_out o;
    o.r = t_shr.SampleLevel(smp_rtlinear, t, 0) + k0 * t_shr0.SampleLevel(smp_rtlinear, t0, 0) +
          k1 * t_shr1.SampleLevel(smp_rtlinear, t1, 0) + k2 * t_shr2.SampleLevel(smp_rtlinear, t2, 0);
    o.g = t_shg.SampleLevel(smp_rtlinear, t, 0) + k0 * t_shg0.SampleLevel(smp_rtlinear, t0, 0) +
          k1 * t_shg1.SampleLevel(smp_rtlinear, t1, 0) + k2 * t_shg2.SampleLevel(smp_rtlinear, t2, 0);
    o.b = t_shb.SampleLevel(smp_rtlinear, t, 0) + k0 * t_shb0.SampleLevel(smp_rtlinear, t0, 0) +
          k1 * t_shb1.SampleLevel(smp_rtlinear, t1, 0) + k2 * t_shb2.SampleLevel(smp_rtlinear, t2, 0);
    float n = 1 + k0 + k1 + k2;
    o.r /= n;
    o.g /= n;
    o.b /= n;
    return o;
}

technique11 construct {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_volume()));
        SetGeometryShader(CompileShader(gs_5_0, gs_volume()));
        SetPixelShader(CompileShader(ps_5_0, ps_merge()));
        SetDepthStencilState(ds_volume, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_volume, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
