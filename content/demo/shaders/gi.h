// The light volumes of bounced sunlight: 32 x 16 x 32 cells over a world box around the camera,
// one volume a colour channel, each cell the light arriving there as four spherical-harmonic
// coefficients (the constant term, then y, z and x). `gi_bbox` holds the box (min, max) for the
// passes that read them, the fill included; the merge takes the older slots' shifts there instead.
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

static const float3 gi_cells = float3(32, 16, 32);

// The cell's coefficients for light of strength `i` arriving from direction `w` (unit, towards
// where it comes from).
float4 sh_project(float3 w, float i) {
    return float4(0.282095, 0.488603 * w.y, 0.488603 * w.z, 0.488603 * w.x) * i;
}

// The light a surface of normal `n` takes from a cell's coefficients (the cosine lobe's bands).
// The second band is halved: at full weight light from behind the surface comes out negative and
// cancels what arrives from before it (the lit floor below a cell darkening the floor that reads
// it); at half weight no light from any direction takes any away, and light from all around keeps
// its whole strength.
float sh_irradiance(float4 sh, float3 n) {
    return max(0,
               3.141593 * 0.282095 * sh.x + 0.5 * 2.094395 * 0.488603 * dot(sh.yzw, float3(n.y, n.z, n.x)));
}

// The volume passes draw one triangle a depth slice, its slice number in z; the geometry shader
// sends each to its own layer of the bound volumes (a vertex shader's layer output is an
// extension the device may lack).
struct v2g_gi {
    float4 pos : SV_Position;
    float slice : TEXCOORD0;
};
struct g2p_gi {
    float4 pos : SV_Position;
    nointerpolation float slice : TEXCOORD0;
    uint layer : SV_RenderTargetArrayIndex;
};
struct p_gi {
    float4 pos : SV_Position;
    nointerpolation float slice : TEXCOORD0;
};
v2g_gi vs_gi(float3 p : POSITION) {
    v2g_gi o;
    o.pos = float4(p.xy, 0, 1);
    o.slice = p.z;
    return o;
}
[maxvertexcount(3)] void gs_gi(triangle v2g_gi i[3], inout TriangleStream<g2p_gi> s) {
    for (int k = 0; k < 3; ++k) {
        g2p_gi o;
        o.pos = i[k].pos;
        o.slice = i[0].slice;
        o.layer = uint(i[0].slice);
        s.Append(o);
    }
}
// The cell's texture coordinates: its centre.
float3 gi_cell_uvw(p_gi i) {
    return float3(floor(i.pos.xy), i.slice) / gi_cells + 0.5 / gi_cells;
}

// Each volume written as it is: no blending on any of the three.
BlendState bs_volumes {
    BlendEnable[0] = FALSE;
    BlendEnable[1] = FALSE;
    BlendEnable[2] = FALSE;
};

struct gi_out {
    float4 r : SV_Target0;
    float4 g : SV_Target1;
    float4 b : SV_Target2;
};
