-- Generated production records for the central database's benchmark, written
-- straight into its tables as their owner (the units trigger and every key
-- checked as for a station's insert; the day figures rebuilt after). Run by
-- bench/central_bench.py, which first fills the temporary table plan_cases (plan, path, share, idx, name)
-- from the built programs and sets :runs, :stations, :days, :until and
-- :figures. With :figures true, only the figures those runs would give are
-- written (the per-station tables, as db rebuild-figures counts them), not
-- the runs: a line's year at hundreds of stations, too big to write whole.
-- A unit (serial, plan) is tested once; a run that does not pass (about
-- 2 in 100) is retested, at its own station or another, until it passes or
-- fails three times. Runs follow each other evenly over the days ending at
-- :until, the units spread over :stations stations (station-01 to -30, or
-- station-001 to -300: as many digits as the number of stations has).
\set ON_ERROR_STOP on
SET max_parallel_workers_per_gather = 0;  -- random() in one order
SELECT setseed(0.1402);
-- A station's number in its name, of as many digits as every other's.
SELECT greatest(2, length(:'stations')) AS digits \gset

CREATE TEMPORARY TABLE plans AS
  SELECT plan, path, share, count(*) AS cases,
         sum(share) OVER (ORDER BY plan) - share AS share_from
  FROM plan_cases GROUP BY plan, path, share;

-- Each unit's attempts: the first fails 2 times in 100 (ERROR, TIMEOUT and
-- ABORTED a few in 10 000 more), a retest 15 in 100, a third 30 in 100.
CREATE TEMPORARY TABLE gen AS
WITH units AS (
  SELECT u, random() AS pick, random() AS r1, random() AS r2, random() AS r3,
         floor(random() * :stations)::int AS home, random() AS moved
  FROM generate_series(1, :runs) AS u
), attempts AS (
  SELECT u.u, p.plan, p.path, p.cases, u.home, u.moved, a.attempt, a.outcome
  FROM units u
  JOIN plans p ON u.pick * (SELECT sum(share) FROM plans) >= p.share_from
              AND u.pick * (SELECT sum(share) FROM plans) < p.share_from + p.share
  CROSS JOIN LATERAL (VALUES
      (1, CASE WHEN u.r1 < 0.020 THEN 'FAIL' WHEN u.r1 < 0.0215 THEN 'ERROR'
               WHEN u.r1 < 0.0220 THEN 'TIMEOUT' WHEN u.r1 < 0.0225 THEN 'ABORTED' ELSE 'PASS' END),
      (2, CASE WHEN u.r1 >= 0.0225 THEN NULL WHEN u.r2 < 0.15 THEN 'FAIL' ELSE 'PASS' END),
      (3, CASE WHEN u.r1 >= 0.0225 OR u.r2 >= 0.15 THEN NULL WHEN u.r3 < 0.30 THEN 'FAIL' ELSE 'PASS' END)
  ) AS a (attempt, outcome)
  WHERE a.outcome IS NOT NULL
  ORDER BY u.u, a.attempt
  LIMIT :runs
)
SELECT row_number() OVER (ORDER BY u, attempt) AS n, gen_random_uuid()::text COLLATE "C" AS id,
       u, plan, path, cases, attempt, outcome,
       -- a retest goes to another station one time in three
       'station-' || lpad((CASE WHEN attempt > 1 AND moved < 0.33 THEN (home + attempt) % :stations ELSE home END + 1)::text, :digits, '0') AS station,
       'SN' || lpad(u::text, 9, '0') AS serial,
       CASE WHEN outcome IN ('PASS', 'FAIL') THEN -1
            ELSE floor(random() * cases)::int END AS cut,  -- cases run before an error
       CASE WHEN outcome = 'FAIL' THEN least(cases - 1, 1 + floor(least(random(), random()) * 10))::int
            ELSE -1 END AS failing
FROM attempts;

INSERT INTO stations (station, role)
  SELECT 'station-' || lpad(s::text, :digits, '0'), 'bench_station_' || s FROM generate_series(1, :stations) AS s
  ON CONFLICT DO NOTHING;

\if :figures
-- What db rebuild-figures counts from these runs (every station's plans
-- and programs are fewer than 64: all count): a unit's judging runs in the
-- order of their attempts, its first one's day and station.
CREATE TEMPORARY TABLE timed AS
SELECT g.*, to_char((date :'until' + 1 - :days) + (n - 1) * (interval '1 day' * :days / :runs), 'YYYY-MM-DD') AS day
FROM gen g;
INSERT INTO day_figures
SELECT day, plan, station, count(*), count(*) FILTER (WHERE first_pass), count(*) FILTER (WHERE final_pass),
       sum(retests)
FROM (SELECT (array_agg(day ORDER BY attempt))[1] AS day, plan, (array_agg(station ORDER BY attempt))[1] AS station,
             (array_agg(outcome ORDER BY attempt))[1] = 'PASS' AS first_pass,
             (array_agg(outcome ORDER BY attempt DESC))[1] = 'PASS' AS final_pass, count(*) - 1 AS retests
      FROM timed WHERE outcome IN ('PASS', 'FAIL', 'TIMEOUT') GROUP BY u, plan) unit
GROUP BY day, plan, station;
INSERT INTO fault_figures
SELECT day, plan, station, count(*) FILTER (WHERE outcome = 'ERROR'), count(*) FILTER (WHERE outcome = 'ABORTED')
FROM timed WHERE outcome IN ('ERROR', 'ABORTED') GROUP BY day, plan, station;
INSERT INTO failure_figures
SELECT t.day, t.plan, t.station, regexp_replace(t.path, '^.*/', ''),
       split_part(c.name, '.', 1) || '.' || split_part(c.name, '.', 2), count(*)
FROM timed t JOIN plan_cases c ON c.plan = t.plan AND c.idx = t.failing
WHERE t.outcome = 'FAIL' GROUP BY 1, 2, 3, 4, 5;
INSERT INTO station_plans SELECT DISTINCT station, plan FROM timed;
INSERT INTO station_programs SELECT DISTINCT station, regexp_replace(path, '^.*/', '') FROM timed;
\else
-- The day figures are counted once at the end (db rebuild-figures), not
-- run by run: a run's children come in statements of their own here.
ALTER TABLE runs DISABLE TRIGGER runs_note_figures;
-- Fresh ids, of one station each: no clash to look for.
ALTER TABLE runs DISABLE TRIGGER runs_note_clash;

-- Started evenly over the period, each run taking a minute. The children
-- go in by run id, the order of their keys, which loads them several times
-- faster than in the runs' order.
INSERT INTO runs (id, station, serial, operator, plan, started_at, finished_at, outcome, detail, software_version, attempt)
SELECT id, station, serial, 'op' || (u % 40),
       plan, to_char(t, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), to_char(t + interval '1 minute', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       outcome, CASE WHEN outcome = 'PASS' THEN '' ELSE path || ': ' || outcome END, '1.0.0', attempt
FROM (SELECT g.*, (date :'until' + 1 - :days) + (n - 1) * (interval '1 day' * :days / :runs) AS t FROM gen g) AS timed
ORDER BY n;

INSERT INTO programs (run_id, station, idx, path, sha256, exit_status, signal, outcome, detail, duration_ms,
                      console, result_json, trace, listed_cases)
SELECT id, station, 0, path, repeat('0', 64),
       CASE outcome WHEN 'PASS' THEN 0 WHEN 'FAIL' THEN 1 ELSE NULL END,
       CASE outcome WHEN 'ERROR' THEN 11 WHEN 'TIMEOUT' THEN 9 ELSE NULL END,
       outcome, CASE WHEN outcome = 'PASS' THEN '' ELSE path || ': ' || outcome END, 900 + cases * 40,
       convert_to('[==========] Running ' || cases || ' tests from the generated program.' || E'\n', 'UTF8'),
       convert_to('{"tests":' || cases || '}', 'UTF8'), ''::bytea, cases
FROM gen ORDER BY id;

INSERT INTO cases (run_id, station, program_idx, idx, suite, name, outcome, duration_ms, failing_call)
SELECT g.id, g.station, 0, c.idx, split_part(c.name, '.', 1), split_part(c.name, '.', 2),
       CASE WHEN c.idx = g.failing THEN 'FAILED' ELSE 'PASSED' END, 5,
       CASE WHEN c.idx = g.failing THEN 'get_InputRegister(1) = 1' ELSE '' END
FROM gen g JOIN plan_cases c ON c.plan = g.plan
WHERE g.cut < 0 OR c.idx < g.cut
ORDER BY g.id, c.idx;

INSERT INTO failures (run_id, station, program_idx, case_idx, idx, file, line, text)
SELECT id, station, 0, failing, 0, 'generated.cpp', 10,
       convert_to(E'Expected equality of these values:\n  1\n  0', 'UTF8')
FROM gen WHERE failing >= 0 ORDER BY id;

ALTER TABLE runs ENABLE TRIGGER runs_note_figures;
ALTER TABLE runs ENABLE TRIGGER runs_note_clash;
\endif
