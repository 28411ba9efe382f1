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

v2p_mark vs_static_mark(float3 p : POSITION, float4 n : NORMAL, int4 uv : TEXCOORD0) {
    v2p_mark o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = float2(uv.xy) / 32767.0;
    o.life = n.w;
    return o;
}

// A bone mark's quad faces the camera in world space; until the depth buffer is read here to put
// the mark on the surface behind, the quad shows its frame's middle.
v2p_mark vs_bone_mark(float4 p : POSITION, float4 n : TEXCOORD4, float4 atlas : TEXCOORD5) {
    v2p_mark o;
    o.pos = mul(m_WVP, float4(p.xyz, 1));
    o.uv = atlas.zw + atlas.xy * 0.5;
    o.life = saturate(length(n.xyz));
    return o;
}

float4 ps_mark(v2p_mark i) : SV_Target {
    float4 c = s_base.Sample(smp_base, i.uv);
    return float4(c.rgb * MARK_TINT, c.a * i.life);
}
