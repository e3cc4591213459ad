"""Every limit of the end-to-end scripts: far above what a slow, busy machine
needs, so one that is reached means something hangs. QUENFOLD_TEST_SLOWDOWN
scales them all for a machine slower still."""
import os
import time


def _slowdown():
    given = os.environ.get('QUENFOLD_TEST_SLOWDOWN', '')
    if not given:
        return 1.0
    try:
        factor = float(given)
    except ValueError:
        factor = 0.0
    if not factor >= 1:
        raise SystemExit(f'QUENFOLD_TEST_SLOWDOWN must be a number of at least 1, not "{given}"')
    return factor


SLOWDOWN = _slowdown()


def limit(seconds):
    """A limit of `seconds` on a quiet machine, as this machine takes it."""
    return seconds * SLOWDOWN


def deadline_after(seconds):
    return time.time() + limit(seconds)


def wait_until(done, seconds):
    """Asks `done` until it holds or the limit passes; what it answered last."""
    deadline = deadline_after(seconds)
    while not done():
        if time.time() >= deadline:
            return done()
        time.sleep(0.2)
    return True
