// Models of the deferred family. Every technique draws copies of one model at once ("instancing"):
// the drawer batches a model's placed copies into one instanced draw per pass.
#include "common.h"
#include "deffer_geometry.h"

technique11 normal < bool instancing = true; > { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_geometry_instanced()));
    SetPixelShader(CompileShader(ps_5_0, ps_normal()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_normal); } }
technique11 simple < bool instancing = true; > { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_geometry_instanced()));
    SetPixelShader(CompileShader(ps_5_0, ps_simple()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_normal); } }
technique11 shadow < bool instancing = true; > { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_geometry_instanced_depth()));
    SetPixelShader(CompileShader(ps_5_0, ps_depth()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_normal); } }
technique11 shadow_rsm < bool instancing = true; > { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_geometry_instanced_world()));
    SetPixelShader(CompileShader(ps_5_0, ps_rsm()));
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_normal); } }
// Depth alone before the surface attributes, from the same vertex shader as "normal" so that its
// depths match the attribute pass' exactly.
technique11 zpass < bool instancing = true; > { pass p0 {
    SetVertexShader(CompileShader(vs_5_0, vs_geometry_instanced()));
    SetPixelShader(CompileShader(ps_5_0, ps_depth()));
    SetBlendState(bs_depth_only, float4(0, 0, 0, 0), 0xFFFFFFFF);
    SetDepthStencilState(ds_normal, 0);
    SetRasterizerState(rs_normal); } }
