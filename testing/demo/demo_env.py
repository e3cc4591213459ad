"""The demo's own home and what its app runs with: the fake tools first on
PATH (the agent, the GitHub CLI, and npm, whose install lays the fake
wrangler into a project) and their state in that home. The app itself knows
none of these folders: they reach it only through this environment."""
import json
import os
import shutil

DEMO = os.path.dirname(os.path.abspath(__file__))
TESTING = os.path.dirname(DEMO)
FAKE_TOOLS = os.path.join(TESTING, 'fake-tools')
EXTENSION = 'fcoeoabgfenejglbffodgkkbkcdhcgfn'
# Workers Builds follows the repository "Save to GitHub" makes for the demo's
# Astro site, into the Worker its first deploy names after the site.
REPOSITORY = 'quenfold-test/demo-astro-site'
WORKER = 'demo-astro-site'
# The agent signed in with a Max plan, the skills at the newest version; the
# field repair sets fields in the Webflow fake as the Designer would.
CLAUDE_SCENARIO = 'chrome-ready,fix-fields'
# What a developer's own shell may set that would send the tools elsewhere.
CLEARED = ('GH_CONFIG_DIR', 'GH_TOKEN', 'GITHUB_TOKEN', 'GIT_DIR', 'GIT_WORK_TREE', 'CLOUDFLARE_API_TOKEN')


def prepare(home, keys, path=None):
    """Empties `home` and lays the demo's starting state in it: a merchant who
    installed Claude Code and Claude in Chrome, is signed out of GitHub and
    of Cloudflare. Answers the environment's changes (None: unset)."""
    shutil.rmtree(home, ignore_errors=True)
    config = os.path.join(home, '.config')
    os.makedirs(os.path.join(config, 'chromium', 'Default', 'Extensions', EXTENSION, '1.0.0_0'))
    os.makedirs(os.path.join(home, 'github'))
    cloudflare = os.path.join(home, 'cloudflare.json')
    with open(cloudflare, 'w', encoding='utf-8') as f:
        json.dump({'signedIn': False, 'builds': {REPOSITORY: WORKER}}, f, indent=2)
    with open(os.path.join(TESTING, 'settings.json'), encoding='utf-8') as f:
        webflow = json.load(f)['webflow']['api']
    env = {name: None for name in CLEARED}
    env.update(runtime_folder(os.path.join(home, '.run')))
    env.update({
        'HOME': home,
        'XDG_CONFIG_HOME': config,
        'XDG_DATA_HOME': os.path.join(home, '.local', 'share'),
        'XDG_CACHE_HOME': os.path.join(home, '.cache'),
        'PATH': ':'.join([DEMO, FAKE_TOOLS, path if path is not None else os.environ.get('PATH', '/usr/bin:/bin')]),
        'FAKE_CLAUDE_SCENARIO': CLAUDE_SCENARIO,
        'FAKE_CLAUDE_WEBFLOW_CONTROL': webflow + '/__control',
        'FAKE_CLAUDE_CA': os.path.join(keys, 'test-ca.pem'),
        'FAKE_GH_REMOTES': os.path.join(home, 'github'),
        'FAKE_CLOUDFLARE_STATE': cloudflare,
        'GIT_CONFIG_NOSYSTEM': '1',
    })
    return env


def runtime_folder(folder, base=os.environ):
    """A runtime folder of the demo's own, so that its app is an instance of
    its own beside a Studio the same user runs. The desktop's display and
    session bus, which the old folder may hold, stay reachable by their full
    addresses."""
    os.makedirs(folder, mode=0o700)
    changes = {'XDG_RUNTIME_DIR': folder}
    old = base.get('XDG_RUNTIME_DIR')
    if old:
        wayland = base.get('WAYLAND_DISPLAY')
        if wayland and not os.path.isabs(wayland):
            changes['WAYLAND_DISPLAY'] = os.path.join(old, wayland)
        bus = os.path.join(old, 'bus')
        if not base.get('DBUS_SESSION_BUS_ADDRESS') and os.path.exists(bus):
            changes['DBUS_SESSION_BUS_ADDRESS'] = 'unix:path=' + bus
    return changes


def environment(changes, base=os.environ):
    """`base` with the changes applied."""
    env = dict(base)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env
