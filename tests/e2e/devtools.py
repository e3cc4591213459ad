"""A small DevTools client over a WebSocket of its own (RFC 6455, text frames
only), to drive the review browser the app started as a person would: keys
and clicks into its page."""
import base64
import json
import os
import socket
import struct
import time
from limits import deadline_after, limit


def active_port(profile, limit=20):
    """(port, path) from the profile's DevToolsActivePort once it is complete."""
    deadline = deadline_after(limit)
    while time.time() < deadline:
        try:
            with open(os.path.join(profile, 'DevToolsActivePort'), encoding='ascii') as f:
                lines = f.read().split('\n')
            if len(lines) >= 2 and lines[0].strip().isdigit() and lines[1].startswith('/devtools/browser/'):
                return int(lines[0]), lines[1].strip()
        except OSError:
            pass
        time.sleep(0.05)
    raise TimeoutError('no DevToolsActivePort in ' + profile)


class DevTools:
    def __init__(self, port, path):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=limit(30))
        key = base64.b64encode(os.urandom(16)).decode()
        # No Origin header: Chromium refuses origins it was not told to allow.
        self.sock.sendall((f'GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n'
                           f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n').encode())
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError('the browser closed the handshake')
            head += chunk
        if not head.startswith(b'HTTP/1.1 101'):
            raise ConnectionError(head.decode('latin-1'))
        self.next_id = 1
        self.events = []

    def close(self):
        self.sock.close()

    def _read(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError('the browser closed the connection')
            data += chunk
        return data

    def _receive(self):
        message = b''
        while True:
            first, second = self._read(2)
            length = second & 0x7f
            if length == 126:
                length = struct.unpack('>H', self._read(2))[0]
            elif length == 127:
                length = struct.unpack('>Q', self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0f
            if opcode == 8:
                raise ConnectionError('the browser closed the connection')
            if opcode in (0, 1, 2):
                message += payload
                if first & 0x80:
                    return json.loads(message)

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack('>H', n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack('>Q', n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def call(self, method, params=None, session=None):
        """The result of one command; events that come first are kept in `events`."""
        ident = self.next_id
        self.next_id += 1
        message = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        self._send(json.dumps(message))
        while True:
            answer = self._receive()
            if answer.get('id') != ident:
                self.events.append(answer)
                continue
            if 'error' in answer:
                raise RuntimeError(f"{method}: {answer['error']}")
            return answer.get('result', {})


class Page:
    """One page target of the browser, attached as its own session."""

    def __init__(self, devtools, target_id):
        self.devtools = devtools
        self.session = devtools.call('Target.attachToTarget', {'targetId': target_id, 'flatten': True})['sessionId']

    def call(self, method, params=None):
        return self.devtools.call(method, params, self.session)

    def evaluate(self, expression):
        answer = self.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True})
        return answer.get('result', {}).get('value')

    def wait_for(self, expression, limit=20):
        deadline = deadline_after(limit)
        while time.time() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.1)
        return False

    def key(self, key, code, key_code, modifiers=0):
        for kind in ('rawKeyDown', 'keyUp'):
            self.call('Input.dispatchKeyEvent', {'type': kind, 'key': key, 'code': code,
                                                 'windowsVirtualKeyCode': key_code, 'modifiers': modifiers})

    def click(self, x, y):
        self.call('Input.dispatchMouseEvent', {'type': 'mouseMoved', 'x': x, 'y': y})
        for kind in ('mousePressed', 'mouseReleased'):
            self.call('Input.dispatchMouseEvent', {'type': kind, 'x': x, 'y': y, 'button': 'left', 'clickCount': 1})

    def type(self, text):
        self.call('Input.insertText', {'text': text})


# Modifier bits of Input.dispatchKeyEvent.
ALT, CTRL, SHIFT = 1, 2, 8
