#define K 0.5
#if K > 0 || defined(K)
float4 f(float4 p : SV_Position, uniform float k, uniform bool w) : SV_Target { return w ? k : 1; }
#endif
technique11 t { pass p { SetPixelShader(CompileShader(ps_5_0, f(K, true))); } }
