// The engine's constant buffers, bound to b0..b13 of every stage, and its eight samplers (s0..s7).
// Matrices are rows of the transposed engine matrix: mul(m, v) takes a column vector.
cbuffer cb_main_matrices0 : register(b0) {
    float3x4 m_W;
    float3x4 m_iW;
    float3x4 m_WV;
    float4x4 m_WVP;
};
cbuffer cb_main_matrices1 : register(b1) {
    float3x4 m_V;
    float3x4 m_iV;
    float4x4 m_P;
    float4x4 m_iP;
    float4x4 m_VP;
    float4x4 m_iVP;
};
cbuffer cb_screen : register(b2) {
    float4 rtdim;
    float4 depth_xform;
    float4 envmap_color;
    float4 sph_r[3];
    float4 sph_g[3];
    float4 sph_b[3];
};
cbuffer cb_misc_1 : register(b4) {
    float4 eye_position;
    float4 timers;
    float4 clipplanes[6];
};
cbuffer cb_surface : register(b5) {
    float4 fade_params;
    float4 surf_params;
    float4 surf_color;
    float4 surf_scale;
};

SamplerState smp_shadow : register(s0);
SamplerState smp_base : register(s1);
SamplerState smp_linear : register(s2);
SamplerState smp_point : register(s4);
SamplerState smp_rtlinear : register(s5);

// Material slots name the textures "t_..."; the shaders read them as "s_...".
Texture2D t_base;
Texture2D t_bump;
Texture2D t_detail;
Texture2D t_hemi;
Texture2D t_envmap;
Texture2D t_rgbnoise;

Texture2D s_base : register(t0);
Texture2D s_bump : register(t1);
Texture2D s_detail : register(t2);
Texture2D s_hemi : register(t3);

DepthStencilState ds_normal {
    DepthEnable = TRUE;
    DepthWriteMask = ALL;
    DepthFunc = LESS_EQUAL;
};
DepthStencilState ds_none {
    DepthEnable = FALSE;
    DepthWriteMask = ZERO;
};
RasterizerState rs_normal {
    CullMode = BACK;
};
RasterizerState rs_none {
    CullMode = NONE;
};
BlendState bs_none {
    BlendEnable[0] = FALSE;
};
// Over what lies below, alpha too: a drawn pixel stays drawn (alpha 1) whatever is blended over it.
BlendState bs_alpha {
    BlendEnable[0] = TRUE;
    SrcBlend = SRC_ALPHA;
    DestBlend = INV_SRC_ALPHA;
    SrcBlendAlpha = ONE;
    DestBlendAlpha = INV_SRC_ALPHA;
};

struct v2p_screen {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

// A triangle that covers the screen, from the vertex number alone. The number counts from the
// draw's first vertex, which for the command list's triangle is wherever the frame's vertex data
// had got to: the corners go by the number modulo 3, so any three in a row make the triangle.
v2p_screen vs_fullscreen(uint id : SV_VertexID) {
    v2p_screen o;
    uint k = id % 3;
    float2 p = float2(k == 1 ? 2 : 0, k == 2 ? 2 : 0);
    o.uv = p;
    o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
    return o;
}
