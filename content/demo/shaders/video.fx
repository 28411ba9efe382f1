// Full-screen video frames. The decoder writes each texel as 0xFF000000 | Y << 16 | U << 8 | V, so
// the texture reads back V, U, Y in r, g, b; the colour is the BT.601 conversion of those, with a
// faint grain from the per-frame noise offset and random value. The black fill writes zero texels:
// their alpha 0 shows black.
#include "common.h"

Texture2D t_image : register(t0);

struct v2p_video {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float2 grain : TEXCOORD1;
};

// edges: noise offset, right edge, left edge, horizontal scale.
v2p_video vs_video(float3 p : POSITION, float4 edges : TEXCOORD0, float random : TEXCOORD1) {
    v2p_video o;
    o.pos = float4(p.xy, 0, 1);
    float across = p.x * 0.5 + 0.5;
    float u = edges.z + across * (edges.y - edges.z);
    o.uv = float2((u - 0.5) * edges.w + 0.5, 0.5 - p.y * 0.5);
    o.grain = float2(edges.x, random);
    return o;
}

float4 ps_video(v2p_video i) : SV_Target {
    float4 texel = t_image.Sample(smp_linear, i.uv);
    float3 vuy = texel.rgb;
    float y = 1.164 * (vuy.b - 0.0625);
    float u = vuy.g - 0.5;
    float v = vuy.r - 0.5;
    float3 rgb = float3(y + 1.596 * v, y - 0.392 * u - 0.813 * v, y + 2.017 * u);
    float n = frac(sin(dot(i.uv * i.grain.x, float2(12.9898, 78.233)) + i.grain.y) * 43758.5453);
    rgb += (n - 0.5) / 255.0;
    float inside = step(0.0, i.uv.x) * step(i.uv.x, 1.0) * step(0.5, texel.a);
    return float4(saturate(rgb) * inside, 1);
}

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_video()));
        SetPixelShader(CompileShader(ps_5_0, ps_video()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
