// Lens flare sprites and the glows of lightning that lost its object: camera-facing quads in their
// vertex colour over a soft round falloff, added over the scene. Flares judge what hides them from
// the depth read-back themselves, so the scene's depth does not cut them here.
#include "effects/glow.h"

technique11 normal {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_glow()));
        SetPixelShader(CompileShader(ps_5_0, ps_glow()));
        SetDepthStencilState(ds_none, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_glow, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
