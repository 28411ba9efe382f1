// The merge of the light volumes' four slots into "$gi_ra", "$gi_ga", "$gi_ba": the slot filled
// this frame ("t_shr", "t_shg", "t_shb") and the three older ones (suffixes 0, 1, 2), each read
// where its box had the current cell (`gi_bbox` holds their shifts in texture coordinates, and in w
// whether the slot holds a fill yet). A cell an older box did not hold, or a slot not filled since
// the ring started, gives nothing; the mean of what the others give is kept.
#include "common.h"
#include "gi.h"

// The twelve volumes take the first twelve texture slots: a volume in the last slot of a stage
// reads wrongly on this device.
Texture3D t_shr : register(t0);
Texture3D t_shg : register(t1);
Texture3D t_shb : register(t2);
Texture3D t_shr0 : register(t3);
Texture3D t_shg0 : register(t4);
Texture3D t_shb0 : register(t5);
Texture3D t_shr1 : register(t6);
Texture3D t_shg1 : register(t7);
Texture3D t_shb1 : register(t8);
Texture3D t_shr2 : register(t9);
Texture3D t_shg2 : register(t10);
Texture3D t_shb2 : register(t11);

float inside(float3 t) {
    return all(t >= 0) && all(t <= 1) ? 1 : 0;
}

gi_out ps_merge(p_gi i) {
    float3 t = gi_cell_uvw(i);
    float3 t0 = t + gi_bbox[0].xyz, t1 = t + gi_bbox[1].xyz, t2 = t + gi_bbox[2].xyz;
    float k0 = inside(t0) * gi_bbox[0].w, k1 = inside(t1) * gi_bbox[1].w, k2 = inside(t2) * gi_bbox[2].w;
    float n = 1 + k0 + k1 + k2;
    // A slot's texels outside its box are not read at all (chosen, not weighted by 0).
    float4 z = float4(0, 0, 0, 0);
    gi_out o;
    o.r = (t_shr.SampleLevel(smp_point, t, 0) + (k0 > 0 ? t_shr0.SampleLevel(smp_point, t0, 0) : z) +
           (k1 > 0 ? t_shr1.SampleLevel(smp_point, t1, 0) : z) +
           (k2 > 0 ? t_shr2.SampleLevel(smp_point, t2, 0) : z)) / n;
    o.g = (t_shg.SampleLevel(smp_point, t, 0) + (k0 > 0 ? t_shg0.SampleLevel(smp_point, t0, 0) : z) +
           (k1 > 0 ? t_shg1.SampleLevel(smp_point, t1, 0) : z) +
           (k2 > 0 ? t_shg2.SampleLevel(smp_point, t2, 0) : z)) / n;
    o.b = (t_shb.SampleLevel(smp_point, t, 0) + (k0 > 0 ? t_shb0.SampleLevel(smp_point, t0, 0) : z) +
           (k1 > 0 ? t_shb1.SampleLevel(smp_point, t1, 0) : z) +
           (k2 > 0 ? t_shb2.SampleLevel(smp_point, t2, 0) : z)) / n;
    return o;
}

technique11 construct {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_gi()));
        SetGeometryShader(CompileShader(gs_5_0, gs_gi()));
        SetPixelShader(CompileShader(ps_5_0, ps_merge()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_volumes, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
