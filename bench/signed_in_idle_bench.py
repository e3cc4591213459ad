#!/usr/bin/env python3
"""Idle memory of the app signed in on the demo account, beside its floor: a
window of the same size (bench/minimal_window) showing a still copy of the
same screen, made from the app's own page in this run: its markup with its
styles, fonts, images and canvases inline and no script. The app signs in
once through the real sign-in; then startup_bench starts each of the two
cold in alternating rounds in the app's mode without a graphics card, and
prints what they hold after 60 s idle, ours / floor.
usage: bench/signed_in_idle_bench.py <quenfold-studio> <startup_bench> <minimal_window> [rounds]
(under a display and a session bus, with the fakes' fixed ports held)"""
import base64
import json
import mimetypes
import os
import ssl
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import AppSession, start_demo_fakes, stop_fakes, test_keys  # noqa: E402

APP, STARTUP_BENCH, MINIMAL_WINDOW = sys.argv[1:4]
ROUNDS = sys.argv[4] if len(sys.argv) > 4 else '5'
IDLE_SECONDS = os.environ.get('BENCH_IDLE_SECONDS', '60')
KEYS = test_keys(APP)

# The screen the app shows once signed in, settled: its sites listed, the
# first one's section drawn, no loading indicator, every image decoded.
SETTLED = """
return location.pathname === '/app' && !!document.querySelector('[data-site]') &&
  !!document.querySelector('[data-panel]') && !document.querySelector('[role=status] .wire, [aria-busy=true]') &&
  [...document.images].every((i) => i.complete);
"""

# The page as it stands, without its script: every style rule in one sheet
# with the fonts it loads inline, canvases as the pictures they hold, and
# each image's address listed for the bench to fetch.
STILL_COPY = """
const inline = async (url) => {
  const blob = await (await fetch(url)).blob();
  return await new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.readAsDataURL(blob);
  });
};
(async () => {
  let css = '';
  for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) css += rule.cssText + '\\n';
  for (const [, url] of [...css.matchAll(/url\\("?([^")]+)"?\\)/g)]) {
    if (url.startsWith('data:')) continue;
    css = css.split(url).join(await inline(new URL(url, location.href).href));
  }
  const copy = document.documentElement.cloneNode(true);
  const canvases = [...document.querySelectorAll('canvas')];
  [...copy.querySelectorAll('canvas')].forEach((canvas, i) => {
    const picture = document.createElement('img');
    for (const { name, value } of canvas.attributes) picture.setAttribute(name, value);
    picture.src = canvases[i].toDataURL();
    const box = canvases[i].getBoundingClientRect();
    picture.style.width = box.width + 'px';
    picture.style.height = box.height + 'px';
    canvas.replaceWith(picture);
  });
  copy.querySelectorAll('script, link, style').forEach((e) => e.remove());
  const style = document.createElement('style');
  style.textContent = css;
  copy.querySelector('head').append(style);
  const images = [...document.images].map((i) => i.currentSrc).filter((s) => s && !s.startsWith('data:'));
  done({ html: '<!doctype html>' + copy.outerHTML, images: [...new Set(images)] });
})().catch((e) => done('failed: ' + e));
"""


def tls():
    return ssl.create_default_context(cafile=os.path.join(KEYS, 'test-ca.pem'))


def offer_no_update():
    """The updater fake offers a version older than this build's, so the
    start-up screen goes straight on to the session."""
    with open(os.path.join(os.path.dirname(__file__), '../testing/settings.json'), encoding='utf-8') as f:
        manifest = json.load(f)['updater']['endpoints'][0]
    control = manifest.rsplit('/', 1)[0] + '/__control/publish'
    request = urllib.request.Request(control, data=json.dumps({'version': '0.0.1'}).encode(), method='POST',
                                     headers={'content-type': 'application/json'})
    urllib.request.urlopen(request, context=tls(), timeout=30).close()


def data_url(address):
    """The image at `address` as a data address: blob and asset addresses
    through the page, others fetched here."""
    with urllib.request.urlopen(address, context=tls(), timeout=30) as answer:
        kind = answer.headers.get_content_type() or mimetypes.guess_type(address)[0] or 'image/png'
        return f'data:{kind};base64,' + base64.b64encode(answer.read()).decode('ascii')


def still_copy(app):
    if not app.wait_for(SETTLED, 60):
        raise RuntimeError('the signed-in screen did not settle:\n' + app.run('return document.body.innerText'))
    copy = app.run_async(STILL_COPY)
    if isinstance(copy, str):
        raise RuntimeError(copy)
    html = copy['html']
    for address in copy['images']:
        if address.startswith('https:'):
            inline = data_url(address)
            html = html.replace(address.replace('&', '&amp;'), inline).replace(address, inline)
    return html, copy['images']


def main():
    fakes, _ = start_demo_fakes(KEYS)
    folder = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    try:
        offer_no_update()
        home = os.path.join(folder.name, 'home')
        os.makedirs(home)
        # The folders startup_bench gives the program it starts in that home.
        layout = {name: os.path.join(home, name) for name in
                  ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME')}
        layout['XDG_RUNTIME_DIR'] = os.path.join(home, 'run')

        class Home:
            name = home

            def cleanup(self):
                pass

        app = AppSession(APP, extra_env=layout, home=Home())
        try:
            if not app.wait_for("return location.pathname === '/app'", 30):
                app.wait_for("return document.body.innerText.includes('Sign in with Shopify')", 30)
                app.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
                        "'Sign in with Shopify').click()")
            html, images = still_copy(app)
        finally:
            app.close()
        page = os.path.join(folder.name, 'still-copy.html')
        with open(page, 'w', encoding='utf-8') as f:
            f.write(html)
        print(f'signed-in idle: the still copy is {len(html) / 1024:.0f} KiB with {len(images)} images '
              f'({", ".join(sorted({i.split(":", 1)[0] for i in images})) or "none"})', flush=True)
        subprocess.run([STARTUP_BENCH, APP, MINIMAL_WINDOW, ROUNDS, '--home', home, '--page', page,
                        '--idle', IDLE_SECONDS], check=True)
    finally:
        stop_fakes(fakes)
        folder.cleanup()


if __name__ == '__main__':
    main()
