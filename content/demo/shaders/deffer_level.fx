// Level geometry of the deferred family.
// Level faces are seen from both sides (thin walls, ledges): none is culled.
#include "common.h"
#include "deffer_geometry.h"

technique11 normal { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_level()));
    SetPixelShader(CompileShader(ps_5_0, ps_normal()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_none); } }
technique11 simple { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_level()));
    SetPixelShader(CompileShader(ps_5_0, ps_simple()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_none); } }
technique11 shadow { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_level_depth()));
    SetPixelShader(CompileShader(ps_5_0, ps_depth()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_none); } }
technique11 shadow_rsm { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_level()));
    SetPixelShader(CompileShader(ps_5_0, ps_rsm()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_none); } }
// Depth alone before the surface attributes, from the same vertex shader as "normal" so that its
// depths match the attribute pass' exactly.
technique11 zpass { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_level()));
    SetPixelShader(CompileShader(ps_5_0, ps_depth()));
    SetBlendState(bs_depth_only, float4(0, 0, 0, 0), 0xFFFFFFFF);
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_none); } }
