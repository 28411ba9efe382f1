// The glows of lightning that hangs on a live object: the same sprites, hidden by what stands in
// front of them.
#include "effects/glow.h"

DepthStencilState ds_glow_test {
    DepthEnable = TRUE;
    DepthWriteMask = ZERO;
    DepthFunc = LESS_EQUAL;
};

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_glow()));
        SetPixelShader(CompileShader(ps_5_0, ps_glow()));
        SetDepthStencilState(ds_glow_test, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_glow, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
