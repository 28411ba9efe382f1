// The marks as the debug switch shows them: the same quads in a loud tint, so each stands out.
#define MARK_TINT float3(4.0, 0.5, 4.0)
#include "effects/wallmark.h"

technique11 wstatic { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_static_mark()));
    SetPixelShader(CompileShader(ps_5_0, ps_mark()));
    SetDepthStencilState(ds_none, 0);
    SetRasterizerState(rs_none);
    SetBlendState(bs_mark, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
technique11 wdynamic { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_bone_mark()));
    SetPixelShader(CompileShader(ps_5_0, ps_bone_mark()));
    SetDepthStencilState(ds_none, 0);
    SetRasterizerState(rs_none);
    SetBlendState(bs_mark, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
