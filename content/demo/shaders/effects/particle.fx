// Glowing particles: the soft disc is added over the lit scene.
#include "effects/particle.h"

BlendState bs_particle {
    BlendEnable[0] = TRUE;
    SrcBlend = SRC_ALPHA;
    DestBlend = ONE;
    // The picture's own alpha stays: a sprite's transparent edge would otherwise punch holes in it.
    SrcBlendAlpha = ZERO;
    DestBlendAlpha = ONE;
};

technique11 forward {
    pass p0 {
        SetVertexShader(CompileShader(vs_5_0, vs_particle()));
        SetPixelShader(CompileShader(ps_5_0, ps_particle()));
        SetDepthStencilState(ds_particle, 0);
        SetRasterizerState(rs_none);
        SetBlendState(bs_particle, float4(0, 0, 0, 0), 0xFFFFFFFF);
    }
}
