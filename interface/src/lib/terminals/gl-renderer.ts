// Whether the page's WebGL runs on a graphics card. On a software rasteriser
// (Mesa's llvmpipe, SwiftShader) xterm's WebGL renderer parses a flood at a
// fifth of the DOM renderer's pace, so there the view keeps the DOM one.
const SOFTWARE = /llvmpipe|softpipe|swiftshader|swrast|software/i;

let answer: boolean | undefined;

export function hardwareWebgl(): boolean {
  if (answer !== undefined) return answer;
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return (answer = false);
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return (answer = !SOFTWARE.test(renderer));
}
