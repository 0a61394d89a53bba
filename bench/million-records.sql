-- 1,000,000 records over a year from :first (a psql variable), one a ~31.5 s, 5 stations, 8 slots, 2 %
-- device errors in the main image's block write, made by the server itself; 20 lots of 50,000 units, each made in
-- one stretch of about 18 days, as a lot is on a line. For the benchmark's rows.
TRUNCATE records;
INSERT INTO records (record_id, started, ended, station, slot, port, operator, lot, outcome, message, device_status,
                     record)
SELECT gen_random_uuid(), t, t + interval '40 s', 'line-' || (n % 5), 'slot' || (n % 8), '/dev/ttyUSB' || (n % 8),
       'Ann', 'L' || (n / 50000), o, m, s,
       jsonb_build_object('record_id', gen_random_uuid(), 'slot', 'slot' || (n % 8), 'port', '/dev/ttyUSB' || (n % 8),
         'station', 'line-' || (n % 5), 'operator', 'Ann', 'lot', 'L' || (n / 50000), 'outcome', o, 'message', m,
         'device_status', s, 'blocks_written', 486, 'controller_version', '1.00', 'carried_version', '0213',
         'started', to_char(t AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
         'ended', to_char((t + interval '40 s') AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'), 'seconds', 40.1,
         'phase', CASE WHEN n % 50 = 0 THEN 'block write, main image, address 0x' || to_hex(n % 4096 * 128) END)
FROM (SELECT n, :'first'::timestamptz + n * interval '31.5 s' AS t,
             CASE WHEN n % 50 = 0 THEN 'device_error' ELSE 'finished' END AS o,
             CASE WHEN n % 50 = 0 THEN '0012 : Errors' ELSE 'Finished' END AS m,
             CASE WHEN n % 50 = 0 THEN 18 END AS s
      FROM generate_series(1, 1000000) AS n) AS g;
VACUUM ANALYZE records;
