// The bare window the benchmarks measure the app against: a transparent, undecorated, always-on-top
// GTK window laid over the work area before it is shown, whose web view draws a minimal WebGL
// scene of the bot's size every frame (kMinimalScene). Shared, so that every figure set beside
// it is set beside the same page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace q::bench {

// What the bare window draws: one lit sphere of about 4,000 triangles on a transparent canvas
// of the Medium bot's size at the bottom right, without antialiasing, redrawn every frame.
constexpr const char* kMinimalScene = R"html(<!doctype html>
<html><body style="margin:0;background:transparent;overflow:hidden">
<canvas width="100" height="160" style="position:fixed;right:120px;bottom:0"></canvas>
<script>
const gl = document.querySelector('canvas').getContext('webgl', { antialias: false, alpha: true });
const pos = [], nor = [], idx = [], W = 64, H = 32;
for (let j = 0; j <= H; j++) for (let i = 0; i <= W; i++) {
  const t = j / H * Math.PI, p = i / W * 2 * Math.PI;
  const n = [Math.sin(t) * Math.cos(p), Math.cos(t), Math.sin(t) * Math.sin(p)];
  nor.push(...n); pos.push(n[0] * 0.8, n[1] * 0.5, n[2] * 0.8);
}
for (let j = 0; j < H; j++) for (let i = 0; i < W; i++) {
  const a = j * (W + 1) + i, b = a + W + 1;
  idx.push(a, b, a + 1, b, b + 1, a + 1);
}
const buf = (type, data) => { const b = gl.createBuffer(); gl.bindBuffer(type, b); gl.bufferData(type, data, gl.STATIC_DRAW); return b; };
const shader = (type, src) => { const s = gl.createShader(type); gl.shaderSource(s, src); gl.compileShader(s); return s; };
const prog = gl.createProgram();
gl.attachShader(prog, shader(gl.VERTEX_SHADER, `attribute vec3 p, n; uniform float a; varying vec3 v;
  void main() { float c = cos(a), s = sin(a); v = vec3(c * n.x + s * n.z, n.y, -s * n.x + c * n.z);
    gl_Position = vec4(c * p.x + s * p.z, p.y, 0.0, 1.0); }`));
gl.attachShader(prog, shader(gl.FRAGMENT_SHADER, `precision mediump float; varying vec3 v;
  void main() { float l = max(dot(normalize(v), normalize(vec3(0.4, 0.7, 0.6))), 0.0);
    gl_FragColor = vec4(vec3(0.38, 0.65, 0.98) * (0.3 + 0.7 * l), 1.0); }`));
gl.linkProgram(prog); gl.useProgram(prog);
for (const [name, data] of [['p', pos], ['n', nor]]) {
  buf(gl.ARRAY_BUFFER, new Float32Array(data));
  const at = gl.getAttribLocation(prog, name); gl.enableVertexAttribArray(at); gl.vertexAttribPointer(at, 3, gl.FLOAT, false, 0, 0);
}
buf(gl.ELEMENT_ARRAY_BUFFER, new Uint16Array(idx));
const turn = gl.getUniformLocation(prog, 'a');
gl.enable(gl.DEPTH_TEST); gl.clearColor(0, 0, 0, 0);
const frame = (t) => {
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  gl.uniform1f(turn, t / 1000);
  gl.drawElements(gl.TRIANGLES, idx.length, gl.UNSIGNED_SHORT, 0);
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
</script></body></html>)html";

// What a bench adds to the bare window: a script run before the page's own, and what to do with
// the messages it posts to window.webkit.messageHandlers.bench (the window closes when it returns
// false).
struct BareExtras {
  std::string script;
  std::function<bool(const std::string&)> on_message;
};

inline void on_bench_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* extras = static_cast<BareExtras*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const bool more = extras->on_message ? extras->on_message(text ? text : "") : true;
  g_free(text);
  if (!more) gtk_main_quit();
}

inline int bare_window(int argc, char** argv, BareExtras* extras = nullptr) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, "bare");
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, v);
  gtk_widget_set_app_paintable(win, TRUE);
  gtk_window_set_decorated(gw, FALSE);
  gtk_window_set_keep_above(gw, TRUE);
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_focus_on_map(gw, FALSE);
  GdkDisplay* dpy = gdk_display_get_default();
  GdkMonitor* mon = gdk_display_get_primary_monitor(dpy);
  if (!mon) mon = gdk_display_get_monitor(dpy, 0);
  GdkRectangle wa{0, 0, 900, 600};
  if (mon) gdk_monitor_get_workarea(mon, &wa);
  gtk_window_move(gw, wa.x, wa.y);
  gtk_window_set_default_size(gw, wa.width, wa.height);
  GtkWidget* view = webkit_web_view_new();
  if (extras) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_bench_message), extras);
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    WebKitUserScript* us = webkit_user_script_new(extras->script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kMinimalScene, "about:blank");
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

}  // namespace q::bench
