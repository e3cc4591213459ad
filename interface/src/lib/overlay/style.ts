// The overlay's own styles. The shadow root holds only what has no text (the
// layer, pins, outline and label, the surfaces' frames); the texts and fields
// live in the surfaces' documents, styled by FRAME_STYLE. Both are adopted
// sheets: a site's style-src blocks style elements, even ours.
const ORANGE = '#ff6d2f';
const INK = '#171717';

export const SHADOW_STYLE = `
[hidden]{display:none!important}
.layer{position:fixed;inset:0;width:100vw;height:100vh;margin:0;padding:0;border:0;background:transparent;overflow:visible;pointer-events:none;--bar:44px}
.surface{position:fixed;border:0;margin:0;padding:0;background:transparent;color-scheme:light;pointer-events:auto;width:0;height:0}
.s-bar{left:50%;bottom:12px;transform:translateX(-50%)}
.narrow .s-bar{left:12px;transform:none}
.s-tab{left:12px;bottom:12px}
.s-list{left:50%;transform:translateX(-50%);bottom:calc(var(--bar) + 20px)}
.narrow .s-list{left:12px;transform:none}
.s-toast,.s-waiting{left:50%;transform:translateX(-50%);bottom:calc(var(--bar) + 20px)}
.pin{position:fixed;width:22px;height:22px;padding:0;border:0;border-radius:11px;background:${INK};color:#fff;font:600 11px/22px system-ui,sans-serif;text-align:center;cursor:pointer;pointer-events:auto;box-shadow:0 1px 4px rgba(0,0,0,.35)}
.pin::after,.label::after{content:attr(data-text)}
.pin.open{background:${ORANGE}}
.outline{position:fixed;border:2px solid ${ORANGE};background:rgba(255,109,47,.12);pointer-events:none}
.outline.bare{background:transparent}
.label{position:fixed;padding:1px 5px;border-radius:3px;background:${ORANGE};color:#fff;font:11px/1.4 system-ui,sans-serif;white-space:pre;pointer-events:none}
.aside .s-bar,.aside .s-tab,.aside .pins,.aside .s-card,.aside .s-list,.aside .s-toast,.aside .label,.aside .s-waiting{display:none!important}
.aside .outline{background:transparent}
.form-layer{position:fixed;inset:auto;left:50%;top:50%;transform:translate(-50%,-50%);margin:0;padding:0;border:0;background:transparent;overflow:visible}
.form-layer .surface{position:static;display:block}
`;

export const FRAME_STYLE = `
:root{color-scheme:light;background:transparent}
body{margin:0;background:transparent;overflow:hidden}
[hidden]{display:none!important}
body>div{font:13px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;color:${INK};box-sizing:border-box;width:max-content;max-width:100%;overflow:auto}
body>div *{box-sizing:border-box;font:inherit}
button,select,textarea{color:inherit}
button{cursor:pointer;border:0;border-radius:6px;padding:4px 8px;background:#f1f1f1}
button:disabled{opacity:.5;cursor:default}
.bar{display:flex;align-items:center;gap:6px;padding:6px 8px;border-radius:10px;background:${INK};color:#fff;white-space:nowrap}
.bar.narrow{flex-wrap:wrap;white-space:normal}
.bar button{background:#2c2c2c;color:#fff}
.bar .main{background:${ORANGE}}
.bar kbd{opacity:.7;margin-left:6px;font-size:11px}
.brand{display:flex;align-items:center;gap:6px;font-weight:600}
.mark{width:12px;height:12px;border-radius:3px;background:${ORANGE}}
.nav{display:flex;align-items:center;gap:2px}
.hint{opacity:.8}
.count{margin-left:4px;opacity:.8}
.tab{background:${INK};color:#fff}
.tab button{background:${INK};color:#fff}
.panel{width:340px;padding:10px 12px;border:1px solid #d4d4d4;border-radius:10px;background:#fff}
.panel h2{margin:0 0 8px;font-weight:600}
.close{float:right;background:transparent}
.note{padding:6px 0}
.note + hr{border:0;border-top:1px solid #e5e5e5;margin:6px 0}
.tags{display:flex;gap:4px;flex-wrap:wrap;margin-bottom:4px}
.tag{padding:0 6px;border-radius:8px;background:#efefef;font-size:11px}
.tag.orange{background:${ORANGE};color:#fff}
.tag.green{background:#1f9d55;color:#fff}
.tag.red{background:#d93025;color:#fff}
.who{font-weight:600;margin-top:4px}
.muted{opacity:.7}
.answer{display:flex;flex-direction:column;gap:4px;margin-top:6px}
.answer .buttons{display:flex;gap:4px;flex-wrap:wrap}
textarea{width:100%;min-height:54px;padding:6px;border:1px solid #d4d4d4;border-radius:6px;background:#fff;resize:vertical}
.toast{display:flex;align-items:center;gap:8px;padding:8px 12px;border-radius:8px;background:${INK};color:#fff}
.toast .square{width:10px;height:10px;background:#1f9d55}
.toast.bad .square{background:#d93025}
.waiting{display:flex;gap:8px;align-items:center;padding:8px 12px;border-radius:8px;background:#fff4ee;border:1px solid ${ORANGE}}
.form{width:360px;padding:14px;border:1px solid #d4d4d4;border-radius:12px;background:#fff}
.form h2{margin:0;font-weight:600}
.form .sub{margin:0 0 8px;opacity:.7;word-break:break-all}
.form label{display:flex;gap:6px;align-items:center;margin-top:8px}
.form .error{color:#d93025;margin-top:6px}
.form .buttons{display:flex;justify-content:flex-end;gap:6px;margin-top:10px}
.form .save{background:${ORANGE};color:#fff}
`;

/** The page's cursor while picking; lives in the page's document, outside the shadow root. */
export const PICKING_CURSOR = '*{cursor:crosshair!important}';
