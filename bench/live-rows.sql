-- A line mid-shift for the web page's benchmark: 50 stations of 8 slots each, as the stations themselves keep
-- them: idle, waiting, updating, finished, failed and no-port slots, in the stations' own words. The same rows on
-- every run (the times relative to now); stations "bench-01" .. "bench-50" are replaced, no other row is touched.
-- Two stations (25 and 50) were last heard from 40 s ago; 50 has stopped.
--   psql --set ON_ERROR_STOP=1 -f bench/live-rows.sql 'dbname=records'
BEGIN;
DELETE FROM stations WHERE station ~ '^bench-[0-9]{2}$';
INSERT INTO stations (station, host, program_version, carried_version, main_sha256, second_sha256, started,
                      last_heard, stopped)
SELECT format('bench-%s', lpad(n::text, 2, '0')), format('line-pc-%s', lpad(n::text, 2, '0')), '1.1.0', '0213',
       repeat('5f3a', 16), repeat('c0de', 16), now() - interval '6 hours' + n * interval '1 minute',
       now() - CASE WHEN n % 25 = 0 THEN interval '40 seconds' ELSE (n % 5) * interval '1 second' END,
       CASE WHEN n = 50 THEN now() - interval '40 seconds' END
FROM generate_series(1, 50) AS n;
INSERT INTO station_slots (station, slot, position, state, text, percent, seconds_left, problem, last_outcome,
                           last_message, finished, failed, changed)
SELECT format('bench-%s', lpad(n::text, 2, '0')), format('/dev/fixture/slot%s', k), k - 1, state,
       CASE state
         WHEN 'idle' THEN 'waiting for a unit (no port)'
         WHEN 'waiting' THEN 'waiting for a unit'
         WHEN 'updating' THEN format('updating %s %% %s:%s left', percent, left_s / 60, to_char(left_s % 60, 'FM00'))
         WHEN 'finished' THEN 'finished: remove the unit'
         WHEN 'failed' THEN 'failed: 0012 : Errors: remove the unit'
         WHEN 'no port' THEN format('waiting for a unit (no port: %s)', problem)
       END,
       CASE WHEN state = 'updating' THEN percent END, CASE WHEN state = 'updating' THEN left_s END,
       CASE WHEN state = 'no port' THEN problem END,
       CASE WHEN state = 'failed' THEN 'device_error' ELSE 'finished' END,
       CASE WHEN state = 'failed' THEN '0012 : Errors' ELSE 'Finished' END,
       10 + (n * k) % 40, (n + k) % 3, now() - ((n + k) % 30) * interval '1 second'
FROM generate_series(1, 50) AS n
CROSS JOIN generate_series(1, 8) AS k
CROSS JOIN LATERAL (SELECT (ARRAY['idle', 'waiting', 'updating', 'finished', 'failed', 'no port', 'updating',
                                  'waiting'])[1 + (n + k) % 8] AS state,
                           (n * 7 + k * 13) % 100 AS percent,
                           format('Open Err1: connection refused by 10.0.%s.%s:4001', n, k) AS problem) AS s
CROSS JOIN LATERAL (SELECT (100 - s.percent) * 82 / 100 AS left_s) AS t;
COMMIT;
