// The input signatures of the vertex formats: one technique per format, its vertex shader reading
// every element, so each layout is made against exactly its elements.
float4 ps_layout() : SV_Target { return float4(0, 0, 0, 0); }

float4 vs_v_model_skinned(int4 a0 : POSITION, float4 a1 : NORMAL, float4 a2 : TANGENT, float4 a3 : BINORMAL, uint4 a4 : BONES, float4 a5 : WEIGHTS, int2 a6 : TEXCOORD0) : SV_Position { return float4(float4(a0)) + float4(a1) + float4(a2) + float4(a3) + float4(float4(a4)) + float4(a5) + float4(float2(a6), 0, 0); }
technique11 layout_technique__v_model_skinned { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_v_model_skinned())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_static(float3 a0 : POSITION, float4 a1 : NORMAL, float4 a2 : TANGENT, float4 a3 : BINORMAL, float2 a4 : TEXCOORD0) : SV_Position { return float4(a0, 0) + float4(a1) + float4(a2) + float4(a3) + float4(a4, 0, 0); }
technique11 layout_technique__layout_static { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_static())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_v_level(float3 a0 : POSITION, float4 a1 : NORMAL, float4 a2 : TANGENT, float4 a3 : BINORMAL, int4 a4 : TEXCOORD0) : SV_Position { return float4(a0, 0) + float4(a1) + float4(a2) + float4(a3) + float4(float4(a4)); }
technique11 layout_technique__v_level { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_v_level())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_i_model_skinned(int4 a0 : POSITION, float4 a1 : NORMAL, float4 a2 : TANGENT, float4 a3 : BINORMAL, uint4 a4 : BONES, float4 a5 : WEIGHTS, int2 a6 : TEXCOORD0, float4 a7 : xform0, float4 a8 : xform1, float4 a9 : xform2, float4 a10 : xform3) : SV_Position { return float4(float4(a0)) + float4(a1) + float4(a2) + float4(a3) + float4(float4(a4)) + float4(a5) + float4(float2(a6), 0, 0) + float4(a7) + float4(a8) + float4(a9) + float4(a10); }
technique11 layout_technique__i_model_skinned { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_i_model_skinned())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_i_static(float3 a0 : POSITION, float4 a1 : NORMAL, float4 a2 : TANGENT, float4 a3 : BINORMAL, float2 a4 : TEXCOORD0, float4 a5 : inst0, float4 a6 : inst1, float4 a7 : inst2, float4 a8 : inst3) : SV_Position { return float4(a0, 0) + float4(a1) + float4(a2) + float4(a3) + float4(a4, 0, 0) + float4(a5) + float4(a6) + float4(a7) + float4(a8); }
technique11 layout_technique__i_static { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_i_static())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_XYZ(float3 a0 : POSITION) : SV_Position { return float4(a0, 0); }
technique11 layout_technique__layout_v_XYZ { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_XYZ())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_XYZC(float3 a0 : POSITION, float4 a1 : COLOR0) : SV_Position { return float4(a0, 0) + float4(a1); }
technique11 layout_technique__layout_v_XYZC { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_XYZC())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_XYZT(float3 a0 : POSITION, float2 a1 : TEXCOORD0) : SV_Position { return float4(a0, 0) + float4(a1, 0, 0); }
technique11 layout_technique__layout_v_XYZT { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_XYZT())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_XYZCT(float3 a0 : POSITION, float4 a1 : COLOR0, float2 a2 : TEXCOORD0) : SV_Position { return float4(a0, 0) + float4(a1) + float4(a2, 0, 0); }
technique11 layout_technique__layout_v_XYZCT { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_XYZCT())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_XFCT(float4 a0 : POSITION, float4 a1 : COLOR0, float2 a2 : TEXCOORD0) : SV_Position { return float4(a0) + float4(a1) + float4(a2, 0, 0); }
technique11 layout_technique__layout_v_XFCT { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_XFCT())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_P4T4(float4 a0 : POSITION, float4 a1 : TEXCOORD0) : SV_Position { return float4(a0) + float4(a1); }
technique11 layout_technique__layout_v_P4T4 { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_P4T4())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_layout_v_XFT8(float4 a0 : POSITION, float4 a1 : TEXCOORD0, float4 a2 : TEXCOORD1, float4 a3 : TEXCOORD2, float4 a4 : TEXCOORD3, float4 a5 : TEXCOORD4, float4 a6 : TEXCOORD5, float4 a7 : TEXCOORD6, float4 a8 : TEXCOORD7) : SV_Position { return float4(a0) + float4(a1) + float4(a2) + float4(a3) + float4(a4) + float4(a5) + float4(a6) + float4(a7) + float4(a8); }
technique11 layout_technique__layout_v_XFT8 { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_layout_v_XFT8())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_particle(uint a0 : TEXCOORD0, float4 a1 : inst0, float4 a2 : inst1, float4 a3 : inst2, float2 a4 : inst3, uint2 a5 : inst4, float4 a6 : inst5, float4 a7 : inst6, float4 a8 : inst7) : SV_Position { return float4(float(a0), 0, 0, 0) + float4(a1) + float4(a2) + float4(a3) + float4(a4, 0, 0) + float4(float2(a5), 0, 0) + float4(a6) + float4(a7) + float4(a8); }
technique11 layout_technique__particle { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_particle())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }

float4 vs_soft_vertex(float3 a0 : POSITION, float4 a1 : AUX, float3 a2 : NORMAL, int2 a3 : TEXCOORD0) : SV_Position { return float4(a0, 0) + float4(a1) + float4(a2, 0) + float4(float2(a3), 0, 0); }
technique11 layout_technique__soft_vertex { pass p0 { SetVertexShader(CompileShader(vs_5_0, vs_soft_vertex())); SetPixelShader(CompileShader(ps_5_0, ps_layout())); } }
