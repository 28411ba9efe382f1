// Bullet marks on walls and on the bones of skinned objects.
#define MARK_TINT 1.0
#include "effects/wallmark.h"

technique11 wstatic { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_static_mark()));
    SetPixelShader(CompileShader(ps_5_0, ps_mark()));
    SetDepthStencilState(ds_mark, 0);
    SetRasterizerState(rs_none);
    SetBlendState(bs_mark, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
// Bone marks read the depth rather than test it: their cube decides where they show.
technique11 wdynamic { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_bone_mark()));
    SetPixelShader(CompileShader(ps_5_0, ps_bone_mark()));
    SetDepthStencilState(ds_none, 0);
    SetRasterizerState(rs_none);
    SetBlendState(bs_mark, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
