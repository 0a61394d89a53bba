#!/usr/bin/env python3
"""The line's web page in a real browser (Debian's headless Chromium, driven over its DevTools protocol) against
the real `fwupdate-cli dashboard` and a PostgreSQL 15 cluster of the test's own, read through a role that may
only SELECT. Station line-1 is a real `fwupdate-cli station --db` with two slots on pseudo-terminals, a simulated
controller plugged into one; line-2 is a station gone quiet, its rows as it left them (LiveStations below).

  dashboard_test.py --cli PATH --fwsim PATH --pg-cluster PATH [--screenshot FILE]

Ends with "dashboard: N passed, M failed"; exit status 1 when anything failed."""
import argparse
import base64
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import websocket

# How long a change takes to reach the page is the benchmark's to judge (its time is printed here); the checks
# only wait generously, so that a busy machine does not fail them.
WAIT_S = 15.0
UPDATE_S = 300.0  # a whole update of the simulated controller, about 45 s on an idle machine
READER_PASSWORD = 'reader-secret'
HOSTILE_LOT = '<img src=x onerror=alert(1)>'


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, good, detail=''):
        if good:
            self.passed += 1
            print(f'ok    {name}')
        else:
            self.failed += 1
            print(f'FAIL  {name}: {detail}')
        return good


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def iso(moment):
    return moment.strftime('%Y-%m-%dT%H:%M:%SZ')


class Cluster:
    """The test's own PostgreSQL: the schema made by the program's owner command, a reader role that only reads."""

    def __init__(self, script, folder):
        self.script, self.folder = script, folder
        self.port = subprocess.run([script, 'start', folder], check=True, capture_output=True,
                                   text=True).stdout.strip()
        self.owner = f'host={folder}/socket port={self.port} user=postgres dbname=records'
        self.reader = f'host=127.0.0.1 port={self.port} user=dashboard_reader dbname=records'

    def sql(self, statement):
        return subprocess.run([self.script, 'sql', self.folder, statement], check=True, capture_output=True,
                              text=True).stdout

    def make_reader(self):
        # As the README says: a role that can log in and read, nothing more.
        self.sql(f"CREATE ROLE dashboard_reader LOGIN PASSWORD '{READER_PASSWORD}';"
                 'GRANT CONNECT ON DATABASE records TO dashboard_reader;'
                 'GRANT USAGE ON SCHEMA public TO dashboard_reader;'
                 'GRANT SELECT ON ALL TABLES IN SCHEMA public TO dashboard_reader;')

    def remove(self):
        subprocess.run([self.script, 'remove', self.folder], check=False)


def record(started, station, slot, lot, outcome, message, phase=None, seconds=41.5):
    """A unit's record as the station writes it."""
    return {
        'slot': slot, 'port': f'/dev/ttyUSB{slot}', 'usb_id': '0403:6001', 'usb_serial': f'FT{slot}X',
        'usb_location': f'1-1.{slot}', 'station': station, 'operator': 'Ann', 'lot': lot, 'outcome': outcome,
        'message': message, 'reason': None, 'result_code': None if outcome == 'finished' else -3,
        'device_status': None, 'device_status_text': None, 'phase': phase, 'block_address': None,
        'block_address_text': None, 'blocks_written': 1152 if outcome == 'finished' else 300, 'blocks_skipped': 0,
        'controller_version': '0212', 'carried_version': '0213', 'started': iso(started),
        'ended': iso(started + datetime.timedelta(seconds=seconds)), 'seconds': seconds,
        'program_version': '1.4.0', 'program_commit': 'abc1234',
        'images': [{'image': 'main', 'source': 'carried', 'sha256': 'aa' * 32},
                   {'image': 'second', 'source': 'carried', 'sha256': 'bb' * 32}],
        'trace': None,
    }


def write_records(path, now):
    """A shift's worth of units on two stations, with older ones that only the longer spans take in."""
    failures = [('device_error', '0012 : Errors', 'block write, main image, address 0x30500'),
                ('device_error', '0012 : Errors', 'block write, main image, address 0x41200'),
                ('link_failure', 'Timeout', 'program kind query (0A 00)'),
                ('no_boot_loader', 'No boot loader', 'boot-mode entry')]
    records = []
    for i in range(96):
        started = now - datetime.timedelta(minutes=5 * i + 3)
        station = 'line-1' if i % 2 == 0 else 'line-2'
        lot = 'L-7' if i < 60 else 'L-6'
        if i % 7 == 3:
            outcome, message, phase = failures[i % len(failures)]
        else:
            outcome, message, phase = 'finished', 'Finished', None
        records.append(record(started, station, str(i % 4 + 1), lot, outcome, message, phase))
    for days in (1, 3):
        records.append(record(now - datetime.timedelta(days=days), 'line-1', '1', 'L-5', 'link_failure',
                              'No reply', 'version query (F0 10)'))
    records.append(record(now - datetime.timedelta(minutes=1), 'line-2', '2', HOSTILE_LOT, 'device_error',
                          '<b>0013 : Verify</b>', 'commit (08 00)'))
    with open(path, 'w', encoding='utf-8') as out:
        for r in records:
            out.write(json.dumps(r) + '\n')


class LiveStations:
    """The stations' live rows, written as a running station keeps them (a row per station and per slot)."""

    SLOTS = {
        'line-2': [('1', 'waiting', 'waiting for the unit to go', None, None, None),
                   ('2', 'no port', 'no port', None, None, 'the port is gone: /dev/ttyUSB5'),
                   ('3', 'idle', 'plug in a unit', None, None, None),
                   ('4', 'updating', 'updating 17 %', 17, 160, None)],
    }

    def __init__(self, cluster):
        self.cluster = cluster

    def start(self, quiet_station):
        rows = []
        for station, slots in self.SLOTS.items():
            heard = "now() - interval '40 seconds'" if station == quiet_station else 'now()'
            rows.append(f"INSERT INTO stations VALUES ('{station}', 'bench-{station[-1]}', '1.4.0', '0213', "
                        f"'{'aa' * 32}', '{'bb' * 32}', now() - interval '3 hours', {heard}, NULL);")
            for position, (slot, state, text, percent, left, problem) in enumerate(slots):
                message = '0012 : Errors' if state == 'failed' else None
                rows.append('INSERT INTO station_slots VALUES (' + ', '.join(
                    [f"'{station}'", f"'{slot}'", str(position), f"'{state}'", f"'{text}'", sql_value(percent),
                     sql_value(left), sql_value(problem), "'failed'" if message else "'finished'",
                     sql_value(message or 'Finished'), '12', '1', 'now()']) + ');')
        self.cluster.sql(''.join(rows))

    def set_slot(self, station, slot, state, percent=None, seconds_left=None):
        self.cluster.sql(f"UPDATE station_slots SET state = '{state}', text = '{state}', percent = "
                         f'{sql_value(percent)}, seconds_left = {sql_value(seconds_left)}, changed = now() '
                         f"WHERE station = '{station}' AND slot = '{slot}';"
                         f"UPDATE stations SET last_heard = now() WHERE station = '{station}';")


def sql_value(value):
    if value is None:
        return 'NULL'
    return str(value) if isinstance(value, int) else "'" + value.replace("'", "''") + "'"


class Browser:
    """Headless Chromium over its DevTools protocol: one tab, its console's dialogs counted."""

    def __init__(self, folder):
        self.profile = os.path.join(folder, 'chromium')
        command = ['chromium', '--headless=new', '--disable-gpu', '--no-first-run', '--remote-debugging-port=0',
                   '--remote-allow-origins=*', f'--user-data-dir={self.profile}', '--window-size=1400,1100',
                   'about:blank']
        if os.geteuid() == 0:
            command.insert(1, '--no-sandbox')  # Chromium's sandbox refuses root
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        active = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.monotonic() + WAIT_S * 2
        while not (os.path.exists(active) and open(active).read().count('\n') >= 1):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError('chromium did not open its DevTools port')
            time.sleep(0.05)
        self.port = int(open(active).read().split('\n')[0])
        self.socket = None
        self.dialogs = []
        self.next_id = 0

    def open_tab(self, url):
        request = urllib.request.Request(f'http://127.0.0.1:{self.port}/json/new?about:blank', method='PUT')
        target = json.load(urllib.request.urlopen(request))
        if self.socket:
            self.socket.close()
        self.socket = websocket.create_connection(target['webSocketDebuggerUrl'], timeout=WAIT_S)
        self.call('Page.enable')
        self.call('Runtime.enable')
        self.call('Page.navigate', url=url)

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({'id': self.next_id, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get('method') == 'Page.javascriptDialogOpening':
                self.dialogs.append(message['params'].get('message'))
                self.socket.send(json.dumps({'id': 0, 'method': 'Page.handleJavaScriptDialog',
                                             'params': {'accept': True}}))
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message['result']

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', expression=expression, returnByValue=True, awaitPromise=True)
        return result['result'].get('value')

    def wait_for(self, expression, limit=WAIT_S):
        """Seconds until the expression is true, or None when it is not within limit."""
        begun = time.monotonic()
        while time.monotonic() - begun < limit:
            try:
                if self.evaluate(expression):
                    return time.monotonic() - begun
            except RuntimeError:
                pass  # the page is between two documents
            time.sleep(0.02)
        return None

    def close(self):
        self.process.terminate()
        self.process.wait()


class Dashboard:
    """`fwupdate-cli dashboard` as an operator starts it; its address read from its first line."""

    def __init__(self, cli, conninfo, listen, token_file=None):
        command = [cli, 'dashboard', '--db', conninfo, '--listen', listen]
        if token_file:
            command += ['--token-file', token_file]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=dict(os.environ, PGPASSWORD=READER_PASSWORD))
        line = self.process.stdout.readline()
        found = re.search(r'(http://\S+?/)', line)
        if not found:
            raise RuntimeError(f'dashboard did not start: {line}{self.process.stderr.read()}')
        self.url = found.group(1)

    def stop(self):
        self.process.terminate()
        return self.process.wait(timeout=WAIT_S)


def records_command(cli, conninfo, *filters):
    """`records --db ... --format csv`: the CSV on standard output, the summary on standard error."""
    done = subprocess.run([cli, 'records', '--db', conninfo, '--format', 'csv', *filters], capture_output=True,
                          env=dict(os.environ, PGPASSWORD=READER_PASSWORD), check=True)
    return done.stdout, done.stderr.decode()


def summary_of(text):
    """units, finished, failed and the failures (count, message) as `records` prints them."""
    totals = re.search(r'units: (\d+), finished: (\d+), failed: (\d+)', text)
    failures = [(int(c), m) for c, m in re.findall(r'^  (\d+) x (.*)$', text, re.M)]
    return tuple(int(n) for n in totals.groups()), failures


PAGE_FIGURES = '''(() => {
  const rows = (id) => [...document.querySelectorAll('#' + id + ' .pareto-row')].map(
      (r) => [Number(r.querySelector('.count').textContent), r.querySelector('.what').textContent]);
  return {since: document.getElementById('since').dataset.since,
          totals: ['units', 'finished', 'failed'].map((id) => Number(document.getElementById(id).textContent)),
          yield: document.getElementById('yield').textContent,
          messages: rows('pareto-message'), phases: rows('pareto-phase')};
})()'''


def check_summary(checks, browser, cli, cluster, span, station, lot):
    name = f'span {span}' + (f', station {station}' if station else '') + (f', lot {lot}' if lot else '')
    browser.evaluate(f'''(() => {{ document.getElementById('span').value = '{span}';
      document.getElementById('span-station').value = '{station}';
      document.getElementById('span-lot').value = '{lot}';
      document.getElementById('since').dataset.since = ''; loadSummary(); return true; }})()''')
    browser.wait_for("document.getElementById('since').dataset.since !== ''")
    page = browser.evaluate(PAGE_FIGURES)
    filters = ['--since', page['since']] + (['--station', station] if station else []) + (['--lot', lot] if lot else [])
    _, text = records_command(cli, cluster.reader, *filters)
    totals, failures = summary_of(text)
    checks.check(f'{name}: units, finished, failed as records says', tuple(page['totals']) == totals,
                 f"page {page['totals']}, records {totals}")
    expected_yield = f'{100 * totals[1] / totals[0]:.1f} %' if totals[0] else '–'
    checks.check(f'{name}: first-pass yield', page['yield'] == expected_yield, f"{page['yield']} != {expected_yield}")
    checks.check(f'{name}: failures by message as records says', [tuple(m) for m in page['messages']] == failures,
                 f"page {page['messages']}, records {failures}")
    where = f"started >= '{page['since']}Z'" + (f" AND station = '{station}'" if station else '') + \
        (f" AND lot = '{lot}'" if lot else '')
    by_phase = cluster.sql("SELECT count(*), regexp_replace(coalesce(record->>'phase', ''), ', address .*', '') "
                           f"FROM records WHERE {where} AND outcome <> 'finished' GROUP BY 2 ORDER BY 1 DESC, 2")
    expected = sorted((int(c), p or '(no phase)') for c, p in (line.split('|') for line in by_phase.splitlines()))
    checks.check(f'{name}: failures by phase', sorted(tuple(p) for p in page['phases']) == expected,
                 f"page {page['phases']}, database {expected}")
    return page['since']


def tiles(browser):
    return browser.evaluate('''[...document.querySelectorAll('.station')].map((s) => [s.dataset.station,
        [...s.querySelectorAll('.slot')].map((t) => t.dataset.slot + ':' + t.dataset.state),
        s.classList.contains('not-heard')])''')


def run(args, checks, folder):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    cluster = Cluster(args.pg_cluster, os.path.join(folder, 'pg'))
    browser = None
    dashboards = []
    processes = []
    try:
        subprocess.run([args.cli, 'db', 'migrate', '--db', cluster.owner], check=True, capture_output=True)
        records_file = os.path.join(folder, 'records.jsonl')
        write_records(records_file, now)
        subprocess.run([args.cli, 'db', 'import', '--db', cluster.owner, records_file], check=True,
                       capture_output=True)
        cluster.make_reader()
        live = LiveStations(cluster)
        live.start(quiet_station='line-2')
        slots = [os.path.join(folder, 'slot1'), os.path.join(folder, 'slot2')]
        station_log = open(os.path.join(folder, 'station.log'), 'w')
        station = subprocess.Popen([args.cli, 'station', '--station', 'line-1', '--records',
                                    os.path.join(folder, 'line-1.jsonl'), '--db', cluster.owner] + slots,
                                   stdout=station_log, stderr=subprocess.STDOUT)
        processes.append(station)

        dashboard = Dashboard(args.cli, cluster.reader, '127.0.0.1:0')
        dashboards.append(dashboard)
        browser = Browser(folder)
        browser.open_tab(dashboard.url)
        browser.wait_for("document.querySelectorAll('.slot').length === 6")
        shown = tiles(browser)
        expected = [['line-1', slots, False],
                    ['line-2', [f'{s[0]}:{s[1]}' for s in LiveStations.SLOTS['line-2']], True]]
        shown_names = [[name, [tile.rsplit(':', 1)[0] for tile in of] if name == 'line-1' else of, quiet]
                       for name, of, quiet in (shown or [])]
        checks.check('both stations and their slots, the quiet one marked not heard from',
                     shown_names == expected, f'{shown} != {expected}')

        # A unit plugged into the real station: its tile turns to updating, and to finished when it is done.
        tile = f'document.querySelector(\'[data-station="line-1"] [data-slot="{slots[0]}"]\')?.dataset.state'
        # The unit stays in its slot until its tile shows it finished, as an operator leaves it.
        plugged = subprocess.Popen([args.fwsim, '--link', slots[0]], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        processes.append(plugged)
        updating = browser.wait_for(f"{tile} === 'updating'")
        finished = browser.wait_for(f"{tile} === 'finished'", UPDATE_S)
        checks.check('a unit plugged in turns its tile to updating, then to finished',
                     updating is not None and finished is not None,
                     f'updating after {updating} s, finished {finished} s later')
        print(f'unit plugged in to its tile updating: {updating} s (the station finds it, then the page polls)')
        plugged.terminate()
        plugged.wait(timeout=WAIT_S)

        # A slot's row changed in the database, to the page: the page's own part of the delay.
        latencies = []
        for state, percent, left in (('updating', 3, 95), ('finished', None, None)):
            live.set_slot('line-2', '3', state, percent, left)
            seen = browser.wait_for(
                f"document.querySelector('[data-station=\"line-2\"] [data-slot=\"3\"]')?.dataset.state === '{state}'")
            latencies.append(seen)
            checks.check(f'a slot row turned {state} is shown', seen is not None, 'never')
        print('slot change on the page after: ' +
              ', '.join('never' if s is None else f'{s * 1000:.0f} ms' for s in latencies))
        # The unit's record is in the database before the summaries are compared.
        stored = time.monotonic()
        while cluster.sql("SELECT count(*) FROM records WHERE station = 'line-1' AND slot = "
                          f"'{slots[0]}'").strip() != '1' and time.monotonic() - stored < WAIT_S:
            time.sleep(0.1)

        since = check_summary(checks, browser, args.cli, cluster, 'shift', '', '')
        check_summary(checks, browser, args.cli, cluster, 'week', 'line-1', 'L-7')
        check_summary(checks, browser, args.cli, cluster, 'today', '', '')

        # The records shown as text: the hostile lot is in the table, nothing of it ran or became markup.
        browser.evaluate(f'''(() => {{ const form = document.getElementById('records-form');
          form.elements.since.value = '{since}'; form.elements.lot.value = ''; form.requestSubmit();
          return true; }})()''')
        found = browser.wait_for(f'''[...document.querySelectorAll('#records td')].some(
            (td) => td.textContent === {json.dumps(HOSTILE_LOT)})''')
        markup = browser.evaluate("document.querySelectorAll('main img, main b, main script').length")
        checks.check('a lot written as markup shows as its text and runs nothing',
                     found is not None and markup == 0 and not browser.dialogs,
                     f'shown: {found is not None}, elements made: {markup}, dialogs: {browser.dialogs}')

        # The page at this moment, mid-shift, for the README.
        browser.evaluate("document.getElementById('span').value = 'shift'; document.getElementById('span-lot')"
                         ".value = ''; document.getElementById('since').dataset.since = ''; loadSummary(); true")
        browser.wait_for("document.getElementById('since').dataset.since !== ''")
        shot = browser.call('Page.captureScreenshot', format='png')
        screenshot = args.screenshot or os.path.join(folder, 'dashboard.png')
        with open(screenshot, 'wb') as out:
            out.write(base64.b64decode(shot['data']))
        print(f'screenshot: {screenshot}')

        # The CSV the page downloads, against `records --format csv` with the same filter.
        downloads = os.path.join(folder, 'downloads')
        os.makedirs(downloads)
        browser.call('Browser.setDownloadBehavior', behavior='allow', downloadPath=downloads)
        browser.evaluate("document.getElementById('csv').click(); true")
        target = os.path.join(downloads, 'records.csv')
        deadline = time.monotonic() + WAIT_S
        while not os.path.exists(target) and time.monotonic() < deadline:
            time.sleep(0.05)
        csv, _ = records_command(args.cli, cluster.reader, '--since', since)
        got = open(target, 'rb').read() if os.path.exists(target) else b''
        checks.check('the CSV download equals records --format csv', got == csv and len(csv) > 1000,
                     f'{len(got)} bytes downloaded, {len(csv)} from records')

        # Another address: refused without a token file, and with one a browser without the token sees nothing.
        refused = subprocess.run([args.cli, 'dashboard', '--db', cluster.reader, '--listen',
                                  f'0.0.0.0:{free_port()}'], capture_output=True, text=True, timeout=WAIT_S)
        checks.check('--listen 0.0.0.0 without --token-file does not start (exit 2, naming the option)',
                     refused.returncode == 2 and '--token-file' in refused.stderr,
                     f'exit {refused.returncode}: {refused.stderr.strip()}')
        token_file = os.path.join(folder, 'token')
        with open(token_file, 'w') as out:
            out.write('d0c3f1a2b7e84c59a1f0\n')
        guarded = Dashboard(args.cli, cluster.reader, f'0.0.0.0:{free_port()}', token_file)
        dashboards.append(guarded)
        browser.open_tab(guarded.url.replace('0.0.0.0', '127.0.0.1'))
        asked = browser.wait_for("!document.getElementById('token-form').hidden")
        status = browser.evaluate("fetch('/api/live').then((r) => r.status)")
        stations = browser.evaluate("document.querySelectorAll('.station').length")
        checks.check('with a token file, a browser without the token is asked for it and sees no station',
                     asked is not None and status == 401 and stations == 0,
                     f'asked: {asked is not None}, /api/live: {status}, stations: {stations}')
        browser.evaluate('''(() => { document.getElementById('token').value = 'd0c3f1a2b7e84c59a1f0';
          document.getElementById('token-form').requestSubmit(); return true; })()''')
        opened = browser.wait_for("document.querySelectorAll('.station').length === 2")
        checks.check('the token given once opens the page', opened is not None, 'no station after the token')

        for each in dashboards:
            checks.check('the dashboard ends on SIGTERM with status 0', each.stop() == 0, 'another status')
        dashboards.clear()
        station.send_signal(signal.SIGINT)
        checks.check('the station ends on Ctrl-C with status 130', station.wait(timeout=WAIT_S) == 130,
                     open(os.path.join(folder, 'station.log')).read())
    finally:
        for each in dashboards:
            each.process.kill()
        for each in processes:
            if each.poll() is None:
                each.kill()
                each.wait()
        if browser:
            browser.close()
        cluster.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cli', required=True)
    parser.add_argument('--pg-cluster', required=True)
    parser.add_argument('--fwsim', required=True)
    parser.add_argument('--screenshot')
    args = parser.parse_args()
    if not shutil.which('chromium'):
        print('dashboard: chromium is not installed (scripts/install-deps.sh installs it)')
        print('dashboard: 0 passed, 1 failed')
        return 1
    checks = Checks()
    folder = tempfile.mkdtemp(prefix='fwu-dashboard-')
    try:
        run(args, checks, folder)
    except Exception as error:  # a step that could not run is a failure with its reason, not a crash
        checks.check('the run', False, f'{type(error).__name__}: {error}')
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f'dashboard: {checks.passed} passed, {checks.failed} failed')
    return 1 if checks.failed else 0


if __name__ == '__main__':
    sys.exit(main())
