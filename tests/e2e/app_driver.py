"""Starts the real app under WebKitWebDriver in a private HOME and runs
scripts in its main page."""
import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.request
from limits import deadline_after, limit

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '../..'))

# Clicks the enabled button whose text is exactly the one given; answers whether there was one.
CLICK = """
const wanted = %r;
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === wanted && !b.disabled);
if (button) button.click();
return !!button;
"""


# Opens the site whose row names the text given; answers whether there was one.
CHOOSE_SITE = """
const row = [...document.querySelectorAll('[data-site]')].find((e) => e.textContent.includes(%r));
if (row) row.click();
return !!row;
"""

# npm as the dev terminal runs it, without the network: the maker's package is
# not on the public registry. The last line is what it does with anything else.
FAKE_NPM = """#!/bin/sh
case "$1" in
  install) echo "added 0 packages" ;;
  run) echo "  astro  v7.4.0 ready"; echo "  ┃ Local    http://localhost:4321/"; exec sleep 600 ;;
  *) %s ;;
esac
"""


def alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        with open(f'/proc/{pid}/stat', encoding='ascii') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def cmdline(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            return f.read().replace(b'\0', b' ').decode('utf-8', 'replace')
    except OSError:
        return ''


def git(folder, *args):
    return subprocess.run(['git', *args], cwd=folder, capture_output=True, text=True, check=True).stdout.strip()


def test_keys(app):
    """The test CA and updater key of the build that made `app`."""
    return os.environ.get('QUENFOLD_TEST_KEYS') or os.path.join(os.path.dirname(app), 'test-keys')


def start_demo_fakes(keys, args=()):
    """Every fake on the test settings' addresses with the demo account; answers
    the process and the demo Webflow site's id once all of them listen.
    args: more of the fakes' options, e.g. ['--demo-size', '10000x3']."""
    fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', keys, '--demo', *args],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # One line per server, then the demo's.
    lines = []
    while not lines or not lines[-1].startswith('demo'):
        line = fakes.stdout.readline()
        if not line:
            fakes.wait(limit(10))
            raise RuntimeError('the fakes did not start:\n' + ''.join(lines))
        lines.append(line)
    return fakes, lines[-1].split()[3].rstrip(',')


def stop_fakes(fakes):
    fakes.terminate()
    fakes.wait(limit(10))
    fakes.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class AppSession:
    def __init__(self, app, extra_env=None, home=None, stderr=subprocess.DEVNULL):
        """home: a TemporaryDirectory of an earlier session, to start again on its files;
        stderr: where the driver's and the app's own error output go."""
        self.app = app
        self.own_home = home is None
        self.home = home or tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        h = self.home.name
        # extra_env may move the home's own folders too.
        self.env = dict(os.environ, HOME=h, XDG_DATA_HOME=h + '/data', XDG_CONFIG_HOME=h + '/config',
                        XDG_CACHE_HOME=h + '/cache', XDG_RUNTIME_DIR=h + '/run')
        self.env.update(extra_env or {})
        os.makedirs(h + '/run', mode=0o700, exist_ok=True)
        self.port = free_port()
        self.driver = subprocess.Popen(['WebKitWebDriver', f'--port={self.port}'], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=stderr)
        deadline = deadline_after(10)
        while time.time() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        self.session = self.request('POST', '/session', {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': {'binary': app, 'args': ['--automation']}}}})['sessionId']

    def descendants(self):
        """The driver's child processes and theirs: the app and its web processes."""
        found, todo = [], [self.driver.pid]
        while todo:
            pid = todo.pop()
            try:
                for task in os.listdir(f'/proc/{pid}/task'):
                    with open(f'/proc/{pid}/task/{task}/children', encoding='ascii') as f:
                        kids = [int(k) for k in f.read().split()]
                    found += kids
                    todo += kids
            except OSError:
                pass
        return found

    def close(self):
        app = self.descendants()
        try:
            self.request('DELETE', f'/session/{self.session}')
        except Exception:
            pass
        self.driver.terminate()
        self.driver.wait(limit(10))
        # A start that follows must not find this app still holding the
        # single-instance lock, or it hands over to it and never opens.
        deadline = deadline_after(20)
        while time.time() < deadline and any(os.path.exists(f'/proc/{pid}') for pid in app):
            time.sleep(0.05)
        for pid in app:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        if self.own_home:
            self.home.cleanup()

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f'http://127.0.0.1:{self.port}{path}', data=data, method=method)
        with urllib.request.urlopen(req, timeout=limit(60)) as res:
            return json.load(res)['value']

    def run(self, script):
        return self.request('POST', f'/session/{self.session}/execute/sync', {'script': script, 'args': []})

    def run_async(self, script):
        return self.request('POST', f'/session/{self.session}/execute/async',
                            {'script': 'const done = arguments[arguments.length - 1];' + script, 'args': []})

    def click_element(self, selector):
        """A real click, through the window, on the first element the selector finds."""
        found = self.request('POST', f'/session/{self.session}/element', {'using': 'css selector', 'value': selector})
        element = next(iter(found.values()))
        self.request('POST', f'/session/{self.session}/element/{element}/click', {})

    def press(self, *keys):
        """Real key presses, through the window: each key goes down in order, then all come up."""
        actions = [{'type': 'keyDown', 'value': k} for k in keys] + [{'type': 'keyUp', 'value': k} for k in reversed(keys)]
        self.request('POST', f'/session/{self.session}/actions',
                     {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})

    def wait_for(self, script, limit=10):
        deadline = deadline_after(limit)
        while time.time() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.1)
        return self.run(script)


class ToolsSession:
    """The fakes with the demo account, and the app on a PATH of stand-ins: the
    fake npm, the fake GitHub CLI signed in (its repositories land bare in
    `remotes`) and the other fake tools named. real_npm: npm commands other
    than the dev terminal's go to the real npm instead of failing."""

    def __init__(self, app, keys, tools=(), env=None, real_npm=False):
        self.fakes, _ = start_demo_fakes(keys)
        self.folder = tempfile.TemporaryDirectory()
        try:
            bin_dir = os.path.join(self.folder.name, 'bin')
            self.remotes = os.path.join(self.folder.name, 'remotes')
            os.makedirs(bin_dir)
            os.makedirs(self.remotes)
            npm = os.path.join(bin_dir, 'npm')
            with open(npm, 'w', encoding='utf-8') as f:
                f.write(FAKE_NPM % ('exec /usr/bin/npm "$@"' if real_npm else 'echo "fake npm: $*" >&2; exit 1'))
            os.chmod(npm, 0o755)
            for tool in ('gh', *tools):
                os.symlink(os.path.join(ROOT, 'testing/fake-tools', tool), os.path.join(bin_dir, tool))
            self.app = AppSession(app, extra_env={'PATH': bin_dir + ':/usr/bin:/bin', 'FAKE_GH_REMOTES': self.remotes,
                                                  'GIT_CONFIG_NOSYSTEM': '1', **(env or {})})
            subprocess.run([os.path.join(bin_dir, 'gh'), 'auth', 'login'], env=self.app.env, check=True,
                           stdout=subprocess.DEVNULL)
        except BaseException:
            if hasattr(self, 'app'):
                self.app.close()
            self.stop_fakes()
            raise

    def project(self, site):
        """The folder of the site's Astro project."""
        return os.path.join(self.app.home.name, 'Quenfold Studio', site, 'astro')

    def stop_fakes(self):
        stop_fakes(self.fakes)
        self.folder.cleanup()

    def close(self):
        self.app.close()
        self.stop_fakes()
