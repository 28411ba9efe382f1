// The sky box: a cube round the eye, its faces sampled from the sky cube "$skybox2" (the sky the
// environment shows; "$skybox" holds the one before it). It is drawn after the scene with its
// depth on the far plane, tested and never written, so it fills what the scene left clear. The
// corners come from the vertex numbers: 36 of them, two triangles a face.
#include "common.h"

TextureCube t_skybox : register(t4);
TextureCube t_skybox2 : register(t5);

static const float3 box_corners[8] = {
    float3(-1, -1, -1), float3(1, -1, -1), float3(1, 1, -1), float3(-1, 1, -1),
    float3(-1, -1, 1),  float3(1, -1, 1),  float3(1, 1, 1),  float3(-1, 1, 1)};
static const uint box_faces[36] = {
    0, 1, 2, 0, 2, 3,  5, 4, 7, 5, 7, 6,  4, 0, 3, 4, 3, 7,
    1, 5, 6, 1, 6, 2,  3, 2, 6, 3, 6, 7,  4, 5, 1, 4, 1, 0};

struct v2p_sky {
    float4 pos : SV_Position;
    float3 dir : TEXCOORD0;
};

v2p_sky vs_sky(uint id : SV_VertexID) {
    v2p_sky o;
    float3 c = box_corners[box_faces[id % 36]];
    o.dir = c;
    // Turned by the view only: the box moves with the eye.
    float3 v = mul(m_V, float4(c, 0));
    o.pos = mul(m_P, float4(v, 1));
    // On the far plane, a hair inside it, so the cleared depth still lets it through.
    o.pos.z = o.pos.w * 0.99999;
    return o;
}

float4 ps_sky(v2p_sky i) : SV_Target {
    return float4(t_skybox2.Sample(smp_linear, i.dir).rgb, 1);
}

DepthStencilState ds_sky {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

technique11 sky {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_sky()));
        SetPixelShader(CompileShader(ps_5_0, ps_sky()));
        SetDepthStencilState(ds_sky, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
