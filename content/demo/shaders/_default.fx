// What a surface without a shader of its own draws with: its colour times its base texture.
#include "common.h"

struct v2p_model {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};
v2p_model vs_static(float3 p : POSITION, float2 uv : TEXCOORD0) {
    v2p_model o;
    o.pos = mul(m_WVP, float4(p, 1));
    o.uv = uv;
    return o;
}
float4 ps_surface(v2p_model i) : SV_Target { return surf_color * s_base.Sample(smp_base, i.uv); }
float4 ps_picture(v2p_screen i) : SV_Target { return surf_color * s_base.Sample(smp_point, i.uv); }

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_static()));
        SetPixelShader(CompileShader(ps_5_0, ps_surface()));
        SetDepthStencilState(ds_normal, 0);
        SetRasterizerState(rs_normal);
    }
}
// The surface colour and base texture over the whole target.
technique11 picture {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_picture()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
    }
}
