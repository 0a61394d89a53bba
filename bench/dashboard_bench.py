#!/usr/bin/env python3
"""The dashboard's cost: each JSON answer the page asks for, timed (20 tries each, the median and the slowest),
then the processor time of the dashboard and of the database while one page is open in headless Chromium,
against the same span with no page open. Prints a table; exit status 1 when a target is missed.

    bench/dashboard_bench.py FWUPDATE_CLI CONNINFO POSTMASTER_PID_FILE WORK_DIR
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request

ANSWER_LIMIT_MS = 100
DASHBOARD_CPU_LIMIT = 2.0  # per cent of one core
TRIES = 20
WINDOW_S = 60
TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except FileNotFoundError:
            pass  # gone since it was listed
    return total / TICKS


def database_pids(postmaster_pid_file):
    postmaster = open(postmaster_pid_file).read().split('\n')[0]
    children = subprocess.run(['pgrep', '-P', postmaster], capture_output=True, text=True).stdout.split()
    return [postmaster] + children


def timed_answers(url, since):
    paths = [('live: 50 stations x 8 slots', 'api/live'),
             ('summary: this shift', 'api/summary?span=shift'),
             ('summary: today', 'api/summary?span=today'),
             ('summary: 7 days', 'api/summary?span=week'),
             ('summary: 7 days, one lot', 'api/summary?span=week&lot=L7'),
             ('records: the shift, page 1', f'api/records?since={since}'),
             ('records: the shift, page 10', f'api/records?since={since}&page=10'),
             ('records: 7 days of one station', 'api/records?station=line-3&since=' + since[:10])]
    rows = []
    for name, path in paths:
        urllib.request.urlopen(url + path).read()  # the database's caches warm, as on a page open a while
        times = []
        for _ in range(TRIES):
            begun = time.perf_counter()
            urllib.request.urlopen(url + path).read()
            times.append((time.perf_counter() - begun) * 1000)
        rows.append((name, statistics.median(times), max(times)))
    return rows


def window(pids_of, seconds):
    before = {name: cpu_seconds(pids()) for name, pids in pids_of.items()}
    time.sleep(seconds)
    return {name: 100 * (cpu_seconds(pids()) - before[name]) / seconds for name, pids in pids_of.items()}


def main():
    cli, conninfo, pid_file, work = sys.argv[1:5]
    dashboard = subprocess.Popen([cli, 'dashboard', '--db', conninfo, '--listen', '127.0.0.1:0'],
                                 stdout=subprocess.PIPE, text=True)
    url = re.search(r'(http://\S+?/)', dashboard.stdout.readline()).group(1)
    browser = None
    try:
        summary = urllib.request.urlopen(url + 'api/summary?span=shift').read().decode()
        since = re.search(r'"since":"([^"]+)"', summary).group(1)
        answers = timed_answers(url, since)
        pids_of = {'dashboard': lambda: [dashboard.pid], 'database': lambda: database_pids(pid_file)}
        idle = window(pids_of, WINDOW_S / 2)
        command = ['chromium', '--headless=new', '--disable-gpu', f'--user-data-dir={work}/chromium', url]
        if os.geteuid() == 0:
            command.insert(1, '--no-sandbox')
        browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)  # the page loaded, its first answers drawn
        open_page = window(pids_of, WINDOW_S)
    finally:
        if browser:
            browser.terminate()
            browser.wait()
        dashboard.terminate()
        dashboard.wait()

    missed = False
    print(f"{'dashboard over 1,000,000 records, 50 stations x 8 slots':58} {'median':>8} {'slowest':>8}")
    for name, median, slowest in answers:
        verdict = 'ok' if slowest <= ANSWER_LIMIT_MS else 'MISSED'
        missed |= slowest > ANSWER_LIMIT_MS
        print(f'  {name:56} {median:6.1f}ms {slowest:6.1f}ms  target <= {ANSWER_LIMIT_MS} ms: {verdict}')
    page_cost = open_page['dashboard']
    verdict = 'ok' if page_cost <= DASHBOARD_CPU_LIMIT else 'MISSED'
    missed |= page_cost > DASHBOARD_CPU_LIMIT
    print(f"  {'dashboard CPU, one page open (no page: ' + format(idle['dashboard'], '.2f') + ' %)':56} "
          f'{page_cost:7.2f} %{"":9}  target <= {DASHBOARD_CPU_LIMIT} % of a core: {verdict}')
    print(f"  {'database CPU per open page (open ' + format(open_page['database'], '.2f') + ' %, none ' + format(idle['database'], '.2f') + ' %)':56} "
          f"{open_page['database'] - idle['database']:7.2f} %")
    return 1 if missed else 0


if __name__ == '__main__':
    if not shutil.which('chromium'):
        print('dashboard row: chromium is not installed (scripts/install-deps.sh installs it)', file=sys.stderr)
        sys.exit(2)
    sys.exit(main())
