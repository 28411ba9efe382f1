// Screen-space ambient occlusion into "$ssao": how much of the ambient light a pixel loses, which
// the merge takes from the lit image. The reduced depth ("$zbuffer4x") and the sample directions
// ("$aovec") it is bound to are made by lighting passes this renderer does not have yet, so the
// pass writes the term of an unoccluded pixel: 0 everywhere.
#include "common.h"

Texture2D t_zbuffer4x;
Texture2D t_mc;

float4 ps_nssao(v2p_screen i) : SV_Target {
    return float4(0, 0, 0, 0);
}

technique11 nssao {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_fullscreen()));
        SetPixelShader(CompileShader(ps_5_0, ps_nssao()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_none, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
