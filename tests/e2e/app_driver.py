"""Starts the real app under WebKitWebDriver in a private HOME and runs
scripts in its main page."""
import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '../..'))

# Clicks the enabled button whose text is exactly the one given; answers whether there was one.
CLICK = """
const wanted = %r;
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === wanted && !b.disabled);
if (button) button.click();
return !!button;
"""


def test_keys(app):
    """The test CA and updater key of the build that made `app`."""
    return os.environ.get('QUENFOLD_TEST_KEYS') or os.path.join(os.path.dirname(app), 'test-keys')


def start_demo_fakes(keys):
    """Every fake on the test settings' addresses with the demo account; answers
    the process and the demo Webflow site's id once all of them listen."""
    fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', keys, '--demo'],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # One line per server, then the demo's.
    lines = []
    while not lines or not lines[-1].startswith('demo'):
        line = fakes.stdout.readline()
        if not line:
            fakes.wait(10)
            raise RuntimeError('the fakes did not start:\n' + ''.join(lines))
        lines.append(line)
    return fakes, lines[-1].split()[3].rstrip(',')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class AppSession:
    def __init__(self, app, extra_env=None, home=None):
        """home: a TemporaryDirectory of an earlier session, to start again on its files."""
        self.app = app
        self.own_home = home is None
        self.home = home or tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        h = self.home.name
        self.env = dict(os.environ, HOME=h, XDG_DATA_HOME=h + '/data', XDG_CONFIG_HOME=h + '/config',
                        XDG_CACHE_HOME=h + '/cache', XDG_RUNTIME_DIR=h + '/run', **(extra_env or {}))
        os.makedirs(h + '/run', mode=0o700, exist_ok=True)
        self.port = free_port()
        self.driver = subprocess.Popen(['WebKitWebDriver', f'--port={self.port}'], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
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
        self.driver.wait(10)
        # A start that follows must not find this app still holding the
        # single-instance lock, or it hands over to it and never opens.
        deadline = time.time() + 20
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
        with urllib.request.urlopen(req, timeout=60) as res:
            return json.load(res)['value']

    def run(self, script):
        return self.request('POST', f'/session/{self.session}/execute/sync', {'script': script, 'args': []})

    def run_async(self, script):
        return self.request('POST', f'/session/{self.session}/execute/async',
                            {'script': 'const done = arguments[arguments.length - 1];' + script, 'args': []})

    def wait_for(self, script, limit=10):
        deadline = time.time() + limit
        while time.time() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.1)
        return self.run(script)
