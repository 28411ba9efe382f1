// Wall marks. Static marks (layout 3): the position, the life and the normal in the normal's
// bytes, the frame's corner in the atlas as sixteen-bit fractions. Marks on bones (layout 15): the
// quad's corner, the view-to-mark rows, the view-space normal scaled by the life, the atlas scale
// and the frame's corner. The atlas frame is laid over what lies behind, fading with the life.
#include "common.h"

BlendState bs_mark {
    BlendEnable[0] = TRUE;
    SrcBlend = SRC_ALPHA;
    DestBlend = INV_SRC_ALPHA;
};
DepthStencilState ds_mark {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

struct v2p_mark {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float life : TEXCOORD1;
};

// The inputs in the order of the level's vertex layout, which the marks' vertices share: the
// layout gives each its place by that order, so the two words the marks leave empty (read as
// tangent and binormal) are taken too, and weigh nothing.
v2p_mark vs_static_mark(float3 p
                        : POSITION, float4 n
                        : NORMAL, float4 t
                        : TANGENT, float4 b
                        : BINORMAL, int4 uv
                        : TEXCOORD0) {
    v2p_mark o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = float2(uv.xy) / 32767.0;
    o.life = n.w + (t.w + b.w) * 0.0;
    return o;
}

// A bone mark's quad faces the camera and covers the mark's cube. Each of its pixels takes the depth
// of what was drawn there, goes back to view space and on into the mark's cube, and shows the atlas
// only inside the cube: the mark lies on whatever surface the cube cuts, and nothing of it shows
// where the surface behind lies outside it (past the object's edge, or a wall far behind).
// A register of its own: one left to the compiler would share t0 with the atlas.
Texture2D t_zbuffer : register(t6);
SamplerState smp_rtpoint : register(s7);

struct v2p_bone_mark {
    float4 pos : SV_Position;
    float4 clip : TEXCOORD0;
    float4 r0 : TEXCOORD1;
    float4 r1 : TEXCOORD2;
    float4 r2 : TEXCOORD3;
    float4 r3 : TEXCOORD4;
    float4 atlas : TEXCOORD5;
    float life : TEXCOORD6;
};

// The corners are in world space: the marks draw whatever world the frame last set.
v2p_bone_mark vs_bone_mark(float4 p
                           : POSITION, float4 m0
                           : TEXCOORD0, float4 m1
                           : TEXCOORD1, float4 m2
                           : TEXCOORD2, float4 m3
                           : TEXCOORD3, float4 n
                           : TEXCOORD4, float4 atlas
                           : TEXCOORD5) {
    v2p_bone_mark o;
    o.pos = mul(m_VP, float4(p.xyz, 1));
    o.clip = o.pos;
    o.r0 = m0;
    o.r1 = m1;
    o.r2 = m2;
    o.r3 = m3;
    o.atlas = atlas;
    o.life = saturate(length(n.xyz));
    return o;
}

float4 ps_bone_mark(v2p_bone_mark i) : SV_Target {
    float2 ndc = i.clip.xy / i.clip.w;
    float depth = t_zbuffer.SampleLevel(smp_rtpoint, ndc * float2(0.5, -0.5) + 0.5, 0).r;
    float4 v = mul(m_iP, float4(ndc, depth, 1));
    float3 p = v.xyz / v.w;
    // The view-to-mark rows take a row vector: the point's coordinates weigh the rows.
    float3 m = p.x * i.r0.xyz + p.y * i.r1.xyz + p.z * i.r2.xyz + i.r3.xyz;
    clip(1 - abs(m));
    float2 f = float2(m.x, -m.y) * 0.5 + 0.5;
    float4 c = s_base.Sample(smp_base, i.atlas.zw + f * i.atlas.xy);
    return float4(c.rgb * MARK_TINT, c.a * i.life);
}

float4 ps_mark(v2p_mark i) : SV_Target {
    float4 c = s_base.Sample(smp_base, i.uv);
    return float4(c.rgb * MARK_TINT, c.a * i.life);
}
