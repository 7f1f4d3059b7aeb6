// The camera reprojection the motion pass and its debug overlay share: a
// pixel's depth is lifted into the current view, carried into the previous
// view and projected there. Sky (depth 1) is a direction, so only the
// camera's rotation moves it.

layout(push_constant) uniform Constants {
    vec4 reproject[3]; // current view space to previous view space, rows of a 3x4
    vec4 proj;         // P00, P11, P22, P23 of the current camera
    vec4 prev_proj;
    vec2 size;
    vec2 jitter;
    vec2 previous_jitter;
    uint mode;
};

struct Reprojection {
    vec2 uv;
    vec2 scene_uv; // uv without the jitter
    bool sky;
    float z;       // view depth; 1 for sky
    vec2 motion;   // render pixels from here to where the surface was
};

bool OutsideFrame(ivec2 pixel) {
    return pixel.x >= int(size.x) || pixel.y >= int(size.y);
}

Reprojection Reproject(ivec2 pixel, float depth) {
    Reprojection r;
    r.uv = (vec2(pixel) + 0.5) / size;
    r.scene_uv = r.uv - jitter / size;
    const vec2 ndc = vec2(2.0 * r.scene_uv.x - 1.0, 1.0 - 2.0 * r.scene_uv.y);
    r.sky = depth >= 1.0;
    r.z = r.sky ? 1.0 : proj.w / min(depth - proj.z, -1e-8);
    const vec4 view = vec4(ndc.x * r.z / proj.x, ndc.y * r.z / proj.y, r.z, r.sky ? 0.0 : 1.0);
    const vec3 prev_view =
        vec3(dot(reproject[0], view), dot(reproject[1], view), dot(reproject[2], view));
    const vec2 prev_ndc =
        vec2(prev_view.x * prev_proj.x, prev_view.y * prev_proj.y) / max(prev_view.z, 1e-4);
    const vec2 prev_uv = vec2(0.5 * prev_ndc.x + 0.5, 0.5 - 0.5 * prev_ndc.y);
    r.motion = (prev_uv - r.scene_uv) * size;
    return r;
}
