"""What the review's end-to-end test and benchmark share: the demo Webflow
site's custom domain on the Webflow fake's pages, the steps in Studio that
open it, and a note saved in the review browser's overlay as a person does."""
import json
import os
import ssl
import time
import urllib.request

from app_driver import CHOOSE_SITE as CHOOSE_NAMED_SITE
from app_driver import ROOT
from devtools import ALT, CTRL, SHIFT, DevTools, Page, active_port
from limits import deadline_after, limit

SETTINGS = json.load(open(os.path.join(ROOT, 'testing/settings.json'), encoding='utf-8'))
SITE = 'Demo Webflow site'
# The Webflow fake's published pages answer a custom domain on their own port.
LOCAL = 'localhost:' + SETTINGS['webflow']['stagingSuffix'].split(':')[-1]

CHOOSE_SITE = CHOOSE_NAMED_SITE % SITE
ITERATE = "const t = document.querySelector('[data-section=\"iterate\"]'); t && t.click(); return !!t;"
CHOOSE_LOCAL = """
const select = document.querySelector('[data-panel="iterate"] select');
if (!select || ![...select.options].some((o) => o.value === %r)) return false;
select.value = %r;
select.dispatchEvent(new Event('change', { bubbles: true }));
return true;
""" % (f'https://{LOCAL}', f'https://{LOCAL}')


def add_local_domain(keys, site_id):
    """The site's published custom domain on this computer, through the Webflow fake's control route."""
    context = ssl.create_default_context(cafile=os.path.join(keys, 'test-ca.pem'))
    body = json.dumps({'siteId': site_id, 'url': LOCAL, 'published': True}).encode()
    request = urllib.request.Request(f"{SETTINGS['webflow']['api']}/__control/custom-domain", data=body,
                                     headers={'content-type': 'application/json'}, method='POST')
    with urllib.request.urlopen(request, context=context, timeout=limit(10)):
        pass


def profile_of(home, site_id):
    return os.path.join(home, 'data/desktop.quenfold/browser-profile-iterate', site_id)


def review_page(profile, limit=20):
    """The review browser's page of the local domain, attached over its DevTools port, once the overlay is in it."""
    devtools = DevTools(*active_port(profile))
    deadline = deadline_after(limit)
    while time.time() < deadline:
        targets = devtools.call('Target.getTargets')['targetInfos']
        found = next((t for t in targets if t['type'] == 'page' and t['url'].startswith(f'https://{LOCAL}/')), None)
        if found:
            page = Page(devtools, found['targetId'])
            if page.wait_for("!!document.querySelector('studio-notes') && document.readyState === 'complete'", limit):
                return page
            break
        time.sleep(0.1)
    devtools.close()
    raise TimeoutError(f'no page of https://{LOCAL}/ with the overlay in the review browser')


def save_note(page, words):
    """The shortcut, a click on the first "Add to cart", the words, Ctrl+Enter; answers when Ctrl+Enter went."""
    box = page.evaluate("(() => { const r = document.querySelector('.add-to-cart').getBoundingClientRect();"
                        " return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()")
    # The focus left in the overlay by an earlier note goes back to the page first.
    page.evaluate('document.activeElement?.blur()')
    page.key('F', 'KeyF', 70, ALT | SHIFT)
    page.click(box['x'], box['y'])
    # The form's text box takes the focus: the overlay's host holds it then.
    if not page.wait_for("document.activeElement?.localName === 'studio-notes'"):
        raise TimeoutError('the note form did not open')
    page.type(words)
    start = time.time()
    page.key('Enter', 'Enter', 13, CTRL)
    return start
