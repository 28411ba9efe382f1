// The bounced light's volumes: 32 x 16 x 32 texels drawn slice by slice, one instance a slice,
// the geometry stage sending each instance's triangle to its slice of the bound volumes. A texel
// holds, per colour channel, the light arriving at its cell: w its strength, xyz the strength
// times the direction it comes from, so a surface of normal n takes max(0, (w + dot(xyz, n)) / 2).
cbuffer cb_misc_0 : register(b3) {
    float4 fog_color;
    float4 fog_height;
    float4 sky_color;
    float4 clouds_dir;
    float4 ambient;
    float4 pp_dof;
    float4 pp_gasmask;
    float4 pp_gasmask_c;
    float4 g_color;
    float4x4 m_screen;
    float4 ddof_params;
    float4 gi_bbox[3];
};

struct v2g_volume {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    uint slice : TEXCOORD1;
};
struct g2p_volume {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float slice : TEXCOORD1;
    uint layer : SV_RenderTargetArrayIndex;
};
struct gi_out {
    float4 r : SV_Target0;
    float4 g : SV_Target1;
    float4 b : SV_Target2;
};

v2g_volume vs_volume(uint id : SV_VertexID, uint instance : SV_InstanceID) {
    v2g_volume o;
    uint k = id % 3;
    float2 p = float2(k == 1 ? 2 : 0, k == 2 ? 2 : 0);
    o.uv = p;
    o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
    o.slice = instance;
    return o;
}

[maxvertexcount(3)] void gs_volume(triangle v2g_volume i[3], inout TriangleStream<g2p_volume> s) {
    for (int k = 0; k < 3; ++k) {
        g2p_volume o;
        o.pos = i[k].pos;
        o.uv = i[k].uv;
        o.slice = float(i[k].slice);
        o.layer = i[k].slice;
        s.Append(o);
    }
}

// A texel's coordinates in its volume: x and y across the slice, z through the slices.
float3 volume_coords(g2p_volume i) {
    return float3(i.uv, (i.slice + 0.5) / 32.0);
}

BlendState bs_volume {
    BlendEnable[0] = FALSE;
};
DepthStencilState ds_volume {
    DepthEnable = FALSE;
    DepthWriteMask = ZERO;
};
