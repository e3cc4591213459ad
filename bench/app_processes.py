"""What the app's processes hold and spend, read from /proc: for the benches
that drive the real app through tests/e2e/app_driver.AppSession."""
import os


def _read(pid, name):
    with open(f'/proc/{pid}/{name}', encoding='ascii') as f:
        return f.read()


def is_web_process(pid):
    return _read(pid, 'comm').startswith('WebKitWebProces')


def rss_mb(pid):
    return int(_read(pid, 'status').split('VmRSS:')[1].split()[0]) / 1024


def cpu_ms(pid):
    """User and system time, ms: under load, what the work cost rather than
    how long it waited for a core."""
    fields = _read(pid, 'stat').rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf('SC_CLK_TCK')


def sample(app, figure):
    """`figure` of the app's web processes and of all its processes, summed:
    (web, all, the web processes' ids). A process that has gone, or a zombie
    without the figure, is left out."""
    web, total, pids = 0.0, 0.0, []
    for pid in app.descendants():
        try:
            value = figure(pid)
            web_one = is_web_process(pid)
        except (OSError, IndexError):
            continue
        total += value
        if web_one:
            web += value
            pids.append(pid)
    return web, total, pids
