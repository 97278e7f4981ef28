#include "migrations.h"

#include "central/schema.h"

namespace station::central {

// The records as the stations keep them, with the station on every row: a
// station's role may insert rows of its own station only (row security),
// and the foreign keys keep a run's programs, cases and failures with the
// run's station. Only finished runs arrive. Texts compare byte by byte
// ("C"), as on the stations: serial prefixes and ISO times sort as text.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE stations (
        station text COLLATE "C" PRIMARY KEY,
        role    name NOT NULL UNIQUE
    );
    CREATE TABLE runs (
        id               text COLLATE "C" PRIMARY KEY,
        station          text COLLATE "C" NOT NULL REFERENCES stations (station),
        serial           text COLLATE "C" NOT NULL,
        operator         text NOT NULL,
        plan             text COLLATE "C" NOT NULL,
        started_at       text COLLATE "C" NOT NULL,
        finished_at      text COLLATE "C" NOT NULL,
        outcome          text NOT NULL CHECK (outcome IN ('PASS','FAIL','ERROR','TIMEOUT','ABORTED')),
        detail           text NOT NULL,
        software_version text NOT NULL,
        attempt          integer NOT NULL,
        received_at      timestamptz NOT NULL DEFAULT now(),
        UNIQUE (id, station)
    );
    CREATE INDEX runs_by_serial ON runs (serial, plan, started_at);
    CREATE INDEX runs_by_start ON runs (started_at);
    CREATE INDEX runs_by_station ON runs (station, started_at);
    CREATE TABLE programs (
        run_id       text COLLATE "C" NOT NULL,
        station      text COLLATE "C" NOT NULL,
        idx          integer NOT NULL,
        path         text NOT NULL,
        sha256       text NOT NULL,
        exit_status  integer,
        signal       integer,
        outcome      text NOT NULL,
        detail       text NOT NULL,
        duration_ms  bigint NOT NULL,
        console      bytea NOT NULL,
        result_json  bytea NOT NULL,
        trace        bytea NOT NULL,
        listed_cases integer NOT NULL,
        PRIMARY KEY (run_id, idx),
        FOREIGN KEY (run_id, station) REFERENCES runs (id, station)
    );
    CREATE TABLE cases (
        run_id       text COLLATE "C" NOT NULL,
        station      text COLLATE "C" NOT NULL,
        program_idx  integer NOT NULL,
        idx          integer NOT NULL,
        suite        text NOT NULL,
        name         text NOT NULL,
        outcome      text NOT NULL,
        duration_ms  bigint NOT NULL,
        failing_call text NOT NULL,
        PRIMARY KEY (run_id, program_idx, idx),
        FOREIGN KEY (run_id, program_idx) REFERENCES programs (run_id, idx),
        FOREIGN KEY (run_id, station) REFERENCES runs (id, station)
    );
    CREATE INDEX cases_failed ON cases (run_id, program_idx, idx) WHERE outcome = 'FAILED';
    CREATE TABLE failures (
        run_id      text COLLATE "C" NOT NULL,
        station     text COLLATE "C" NOT NULL,
        program_idx integer NOT NULL,
        case_idx    integer NOT NULL,
        idx         integer NOT NULL,
        file        text NOT NULL,
        line        integer NOT NULL,
        text        bytea NOT NULL,
        PRIMARY KEY (run_id, program_idx, case_idx, idx),
        FOREIGN KEY (run_id, program_idx, case_idx) REFERENCES cases (run_id, program_idx, idx),
        FOREIGN KEY (run_id, station) REFERENCES runs (id, station)
    );

    -- Each unit (serial and plan) over all stations: its first and its
    -- latest run by start time, whatever order the stations' runs arrive
    -- in. The dashboard's yields read this, not the runs.
    CREATE TABLE units (
        serial            text COLLATE "C" NOT NULL,
        plan              text COLLATE "C" NOT NULL,
        first_run         text COLLATE "C" NOT NULL,
        first_station     text COLLATE "C" NOT NULL,
        first_started_at  text COLLATE "C" NOT NULL,
        first_outcome     text NOT NULL,
        latest_run        text COLLATE "C" NOT NULL,
        latest_started_at text COLLATE "C" NOT NULL,
        latest_outcome    text NOT NULL,
        runs              integer NOT NULL,
        PRIMARY KEY (serial, plan)
    );
    CREATE INDEX units_by_first ON units (first_started_at);
    CREATE INDEX units_by_station ON units (first_station, first_started_at);

    CREATE FUNCTION note_unit() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
    BEGIN
        INSERT INTO units AS u (serial, plan, first_run, first_station, first_started_at, first_outcome,
                                latest_run, latest_started_at, latest_outcome, runs)
        VALUES (NEW.serial, NEW.plan, NEW.id, NEW.station, NEW.started_at, NEW.outcome,
                NEW.id, NEW.started_at, NEW.outcome, 1)
        ON CONFLICT (serial, plan) DO UPDATE SET
            first_run = CASE WHEN (EXCLUDED.first_started_at, EXCLUDED.first_run) < (u.first_started_at, u.first_run)
                             THEN EXCLUDED.first_run ELSE u.first_run END,
            first_station = CASE WHEN (EXCLUDED.first_started_at, EXCLUDED.first_run) < (u.first_started_at, u.first_run)
                                 THEN EXCLUDED.first_station ELSE u.first_station END,
            first_outcome = CASE WHEN (EXCLUDED.first_started_at, EXCLUDED.first_run) < (u.first_started_at, u.first_run)
                                 THEN EXCLUDED.first_outcome ELSE u.first_outcome END,
            first_started_at = LEAST(EXCLUDED.first_started_at, u.first_started_at),
            latest_run = CASE WHEN (EXCLUDED.latest_started_at, EXCLUDED.latest_run) > (u.latest_started_at, u.latest_run)
                              THEN EXCLUDED.latest_run ELSE u.latest_run END,
            latest_outcome = CASE WHEN (EXCLUDED.latest_started_at, EXCLUDED.latest_run) > (u.latest_started_at, u.latest_run)
                                  THEN EXCLUDED.latest_outcome ELSE u.latest_outcome END,
            latest_started_at = GREATEST(EXCLUDED.latest_started_at, u.latest_started_at),
            runs = u.runs + 1;
        RETURN NULL;
    END $$;
    CREATE TRIGGER runs_note_unit AFTER INSERT ON runs FOR EACH ROW EXECUTE FUNCTION note_unit();

    -- The station a login role may write for; none for other roles.
    CREATE FUNCTION station_of_role(role_name name) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
        SELECT station FROM stations WHERE role = role_name
    $$;

    REVOKE ALL ON stations, runs, programs, cases, failures, units FROM PUBLIC;
    REVOKE ALL ON FUNCTION station_of_role(name), note_unit() FROM PUBLIC;
    GRANT USAGE ON SCHEMA public TO acceptance_station, acceptance_dashboard;
    GRANT INSERT ON runs, programs, cases, failures TO acceptance_station;
    GRANT EXECUTE ON FUNCTION station_of_role(name) TO acceptance_station;
    GRANT SELECT ON stations, runs, programs, cases, failures, units TO acceptance_dashboard;

    ALTER TABLE runs ENABLE ROW LEVEL SECURITY;
    ALTER TABLE programs ENABLE ROW LEVEL SECURITY;
    ALTER TABLE cases ENABLE ROW LEVEL SECURITY;
    ALTER TABLE failures ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_station ON runs FOR INSERT TO acceptance_station
        WITH CHECK (station = station_of_role(current_user));
    CREATE POLICY own_station ON programs FOR INSERT TO acceptance_station
        WITH CHECK (station = station_of_role(current_user));
    CREATE POLICY own_station ON cases FOR INSERT TO acceptance_station
        WITH CHECK (station = station_of_role(current_user));
    CREATE POLICY own_station ON failures FOR INSERT TO acceptance_station
        WITH CHECK (station = station_of_role(current_user));
    CREATE POLICY read_all ON runs FOR SELECT TO acceptance_dashboard USING (true);
    CREATE POLICY read_all ON programs FOR SELECT TO acceptance_dashboard USING (true);
    CREATE POLICY read_all ON cases FOR SELECT TO acceptance_dashboard USING (true);
    CREATE POLICY read_all ON failures FOR SELECT TO acceptance_dashboard USING (true);
    )sql",

    // A station learns its own station only: station_of_role() runs with
    // the caller's rights, and a station's role sees its own row of the
    // stations. A run's programs, cases and failures arrive in the
    // transaction that inserts the run, never later: a stored run cannot
    // gain a failed case (nor lose its verdict's grounds).
    R"sql(
    ALTER FUNCTION station_of_role(name) SECURITY INVOKER;
    GRANT SELECT ON stations TO acceptance_station;
    ALTER TABLE stations ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_role ON stations FOR SELECT TO acceptance_station USING (role = current_user);
    CREATE POLICY read_all ON stations FOR SELECT TO acceptance_dashboard USING (true);

    CREATE FUNCTION run_inserted_here(run text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
        SELECT EXISTS (SELECT 1 FROM runs WHERE id = run
                       AND xmin::text::bigint = txid_current() % 4294967296)
    $$;
    REVOKE ALL ON FUNCTION run_inserted_here(text) FROM PUBLIC;
    GRANT EXECUTE ON FUNCTION run_inserted_here(text) TO acceptance_station;
    ALTER POLICY own_station ON programs
        WITH CHECK (station = station_of_role(current_user) AND run_inserted_here(run_id));
    ALTER POLICY own_station ON cases
        WITH CHECK (station = station_of_role(current_user) AND run_inserted_here(run_id));
    ALTER POLICY own_station ON failures
        WITH CHECK (station = station_of_role(current_user) AND run_inserted_here(run_id));
    )sql",

    // Each station's latest report of itself, one row per station, written
    // by the station's own role only. The time of the report is the
    // server's: a station's clock neither hides nor revives it.
    R"sql(
    CREATE TABLE station_states (
        station          text COLLATE "C" PRIMARY KEY REFERENCES stations (station),
        state            text NOT NULL CHECK (state IN ('idle','running','stopped')),
        serial           text COLLATE "C",
        plan             text COLLATE "C",
        since            text COLLATE "C",
        cases_done       integer,
        cases_listed     integer,
        software_version text NOT NULL,
        waiting          bigint NOT NULL,
        oldest_waiting   text COLLATE "C",
        last_outcome     text,
        reported_at      timestamptz NOT NULL DEFAULT now()
    );
    CREATE FUNCTION note_report_time() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
    BEGIN
        NEW.reported_at := clock_timestamp();
        RETURN NEW;
    END $$;
    CREATE TRIGGER station_states_reported BEFORE INSERT OR UPDATE ON station_states
        FOR EACH ROW EXECUTE FUNCTION note_report_time();

    REVOKE ALL ON station_states FROM PUBLIC;
    GRANT SELECT, INSERT, UPDATE ON station_states TO acceptance_station;
    GRANT SELECT ON station_states TO acceptance_dashboard;
    ALTER TABLE station_states ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_station ON station_states FOR SELECT TO acceptance_station
        USING (station = station_of_role(current_user));
    CREATE POLICY own_station_insert ON station_states FOR INSERT TO acceptance_station
        WITH CHECK (station = station_of_role(current_user));
    CREATE POLICY own_station_update ON station_states FOR UPDATE TO acceptance_station
        USING (station = station_of_role(current_user)) WITH CHECK (station = station_of_role(current_user));
    CREATE POLICY read_all ON station_states FOR SELECT TO acceptance_dashboard USING (true);
    )sql",
    // The dashboard's figures, kept per day (UTC) as the runs arrive: a
    // unit (serial and plan, over all stations) counts on the day and at
    // the station of its first judging run, by (started_at, id); its
    // latest judging run decides its final yield, its other judging runs
    // are retests. ERROR and ABORTED runs, and each failed run's first
    // failed case per program, count on their own run's day and station.
    // The *_now views say what the figures are from the runs themselves;
    // the trigger and rebuild_figures() both read them. Stations never
    // write the figures: the trigger runs as the schema's owner, at commit
    // (after the run's programs and cases), one unit at a time.
    R"sql(
    CREATE TABLE unit_figures (
        serial     text COLLATE "C" NOT NULL,
        plan       text COLLATE "C" NOT NULL,
        day        text COLLATE "C" NOT NULL,
        station    text COLLATE "C" NOT NULL,
        first_pass boolean NOT NULL,
        final_pass boolean NOT NULL,
        retests    integer NOT NULL,
        PRIMARY KEY (serial, plan)
    );
    CREATE TABLE day_figures (
        day        text COLLATE "C" NOT NULL,
        plan       text COLLATE "C" NOT NULL,
        station    text COLLATE "C" NOT NULL,
        units      integer NOT NULL,
        first_pass integer NOT NULL,
        final_pass integer NOT NULL,
        retests    integer NOT NULL,
        PRIMARY KEY (day, plan, station)
    );
    CREATE TABLE fault_figures (
        day            text COLLATE "C" NOT NULL,
        plan           text COLLATE "C" NOT NULL,
        station        text COLLATE "C" NOT NULL,
        station_faults integer NOT NULL,
        stops          integer NOT NULL,
        PRIMARY KEY (day, plan, station)
    );
    CREATE TABLE failure_figures (
        day       text COLLATE "C" NOT NULL,
        plan      text COLLATE "C" NOT NULL,
        station   text COLLATE "C" NOT NULL,
        program   text COLLATE "C" NOT NULL,
        test_case text COLLATE "C" NOT NULL,
        count     integer NOT NULL,
        PRIMARY KEY (day, plan, station, program, test_case)
    );

    CREATE VIEW unit_figures_now AS
    SELECT serial, plan,
           substr((array_agg(started_at ORDER BY started_at, id))[1], 1, 10) AS day,
           (array_agg(station ORDER BY started_at, id))[1] AS station,
           (array_agg(outcome ORDER BY started_at, id))[1] = 'PASS' AS first_pass,
           (array_agg(outcome ORDER BY started_at DESC, id DESC))[1] = 'PASS' AS final_pass,
           (count(*) - 1)::integer AS retests
    FROM runs WHERE outcome IN ('PASS', 'FAIL', 'TIMEOUT') GROUP BY serial, plan;

    CREATE VIEW fault_figures_now AS
    SELECT id AS run_id, substr(started_at, 1, 10) AS day, plan, station,
           (outcome = 'ERROR')::integer AS station_faults, (outcome = 'ABORTED')::integer AS stops
    FROM runs WHERE outcome IN ('ERROR', 'ABORTED');

    -- The program's file name: what follows its path's last '/'.
    CREATE VIEW failure_figures_now AS
    SELECT f.id AS run_id, substr(f.started_at, 1, 10) AS day, f.plan, f.station,
           regexp_replace(p.path, '^.*/', '') AS program, fc.suite || '.' || fc.name AS test_case
    FROM runs f
    CROSS JOIN LATERAL (SELECT DISTINCT ON (c.program_idx) c.program_idx, c.suite, c.name FROM cases c
                        WHERE c.run_id = f.id AND c.outcome = 'FAILED' ORDER BY c.program_idx, c.idx) fc
    JOIN programs p ON p.run_id = f.id AND p.idx = fc.program_idx
    WHERE f.outcome IN ('FAIL', 'TIMEOUT');

    -- Rows are added in key order, so that two runs' transactions lock
    -- the rows they share in the same order.
    CREATE FUNCTION note_figures() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
    DECLARE
        was unit_figures%ROWTYPE;
    BEGIN
        IF NEW.outcome IN ('PASS', 'FAIL', 'TIMEOUT') THEN
            -- One unit at a time: its runs from other stations wait here, and
            -- each statement after the lock sees the runs committed before.
            PERFORM pg_advisory_xact_lock(hashtextextended(NEW.serial || E'\n' || NEW.plan, 0));
            SELECT * INTO was FROM unit_figures WHERE serial = NEW.serial AND plan = NEW.plan;
            INSERT INTO day_figures AS d (day, plan, station, units, first_pass, final_pass, retests)
            SELECT day, plan, station, sum(units), sum(first_pass), sum(final_pass), sum(retests) FROM (
                SELECT was.day, was.plan, was.station, -1 AS units, -was.first_pass::integer AS first_pass,
                       -was.final_pass::integer AS final_pass, -was.retests AS retests
                WHERE was.serial IS NOT NULL
                UNION ALL
                SELECT n.day, n.plan, n.station, 1, n.first_pass::integer, n.final_pass::integer, n.retests
                FROM unit_figures_now n WHERE n.serial = NEW.serial AND n.plan = NEW.plan
            ) delta GROUP BY day, plan, station ORDER BY day, plan, station
            ON CONFLICT (day, plan, station) DO UPDATE SET
                units = d.units + EXCLUDED.units, first_pass = d.first_pass + EXCLUDED.first_pass,
                final_pass = d.final_pass + EXCLUDED.final_pass, retests = d.retests + EXCLUDED.retests;
            IF was.serial IS NOT NULL THEN
                DELETE FROM day_figures
                WHERE day = was.day AND plan = was.plan AND station = was.station AND units = 0;
            END IF;
            INSERT INTO unit_figures AS u
            SELECT * FROM unit_figures_now n WHERE n.serial = NEW.serial AND n.plan = NEW.plan
            ON CONFLICT (serial, plan) DO UPDATE SET
                day = EXCLUDED.day, station = EXCLUDED.station, first_pass = EXCLUDED.first_pass,
                final_pass = EXCLUDED.final_pass, retests = EXCLUDED.retests;
        END IF;
        INSERT INTO failure_figures AS f (day, plan, station, program, test_case, count)
        SELECT day, plan, station, program, test_case, count(*) FROM failure_figures_now WHERE run_id = NEW.id
        GROUP BY day, plan, station, program, test_case ORDER BY day, plan, station, program, test_case
        ON CONFLICT (day, plan, station, program, test_case) DO UPDATE SET count = f.count + EXCLUDED.count;
        INSERT INTO fault_figures AS f (day, plan, station, station_faults, stops)
        SELECT day, plan, station, station_faults, stops FROM fault_figures_now WHERE run_id = NEW.id
        ON CONFLICT (day, plan, station) DO UPDATE SET
            station_faults = f.station_faults + EXCLUDED.station_faults, stops = f.stops + EXCLUDED.stops;
        RETURN NULL;
    END $$;
    CREATE CONSTRAINT TRIGGER runs_note_figures AFTER INSERT ON runs
        DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION note_figures();

    -- Every figure again from the runs; the runs wait meanwhile. The number
    -- of runs read.
    CREATE FUNCTION rebuild_figures() RETURNS bigint
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        LOCK TABLE runs IN SHARE MODE;
        TRUNCATE unit_figures, day_figures, fault_figures, failure_figures;
        INSERT INTO unit_figures SELECT * FROM unit_figures_now;
        INSERT INTO day_figures
        SELECT day, plan, station, count(*), count(*) FILTER (WHERE first_pass), count(*) FILTER (WHERE final_pass),
               sum(retests)
        FROM unit_figures GROUP BY day, plan, station;
        INSERT INTO fault_figures
        SELECT day, plan, station, sum(station_faults), sum(stops) FROM fault_figures_now GROUP BY day, plan, station;
        INSERT INTO failure_figures
        SELECT day, plan, station, program, test_case, count(*) FROM failure_figures_now
        GROUP BY day, plan, station, program, test_case;
        RETURN (SELECT count(*) FROM runs);
    END $$;

    REVOKE ALL ON unit_figures, day_figures, fault_figures, failure_figures FROM PUBLIC;
    REVOKE ALL ON unit_figures_now, fault_figures_now, failure_figures_now FROM PUBLIC;
    REVOKE ALL ON FUNCTION note_figures(), rebuild_figures() FROM PUBLIC;
    GRANT SELECT ON day_figures, fault_figures, failure_figures TO acceptance_dashboard;
    DO $$ BEGIN PERFORM rebuild_figures(); END $$;

    -- A session's temporary tables come first in a search path that does
    -- not name pg_temp: a station's own temporary "stations" would have
    -- named it another station in the row checks. Last, they stand in for
    -- nothing of the records'.
    ALTER FUNCTION note_unit() SET search_path = pg_catalog, public, pg_temp;
    ALTER FUNCTION station_of_role(name) SET search_path = pg_catalog, public, pg_temp;
    ALTER FUNCTION run_inserted_here(text) SET search_path = pg_catalog, public, pg_temp;
    ALTER FUNCTION note_report_time() SET search_path = pg_catalog, public, pg_temp;
    )sql",

    // Every field a station keeps of a program (the device library's
    // warnings were left out before).
    //
    // A run is keyed by its station and its id: a run id is public (the
    // live state shows it) and another station's row under it must neither
    // block the run nor stand for it. An id under two stations is a clash,
    // noted in run_clashes at commit (one id at a time, so two stations
    // sending it at once both see it); a station's role reads its own
    // clashes only.
    R"sql(
    ALTER TABLE programs ADD COLUMN warnings text NOT NULL DEFAULT '';

    ALTER TABLE failures DROP CONSTRAINT failures_run_id_program_idx_case_idx_fkey, DROP CONSTRAINT failures_pkey;
    ALTER TABLE cases DROP CONSTRAINT cases_run_id_program_idx_fkey, DROP CONSTRAINT cases_pkey;
    ALTER TABLE programs DROP CONSTRAINT programs_pkey;
    -- UNIQUE (id, station), which the children's keys refer to, is the key.
    ALTER TABLE runs DROP CONSTRAINT runs_pkey;
    ALTER TABLE programs ADD PRIMARY KEY (run_id, station, idx);
    ALTER TABLE cases ADD PRIMARY KEY (run_id, station, program_idx, idx),
        ADD FOREIGN KEY (run_id, station, program_idx) REFERENCES programs (run_id, station, idx);
    ALTER TABLE failures ADD PRIMARY KEY (run_id, station, program_idx, case_idx, idx),
        ADD FOREIGN KEY (run_id, station, program_idx, case_idx) REFERENCES cases (run_id, station, program_idx, idx);

    CREATE TABLE run_clashes (
        id      text COLLATE "C" NOT NULL,
        station text COLLATE "C" NOT NULL REFERENCES stations (station),
        PRIMARY KEY (station, id)
    );
    CREATE INDEX run_clashes_by_id ON run_clashes (id);
    CREATE FUNCTION note_clash() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        PERFORM pg_advisory_xact_lock(hashtextextended('run id' || E'\n' || NEW.id, 0));
        IF EXISTS (SELECT 1 FROM runs WHERE id = NEW.id AND station <> NEW.station) THEN
            INSERT INTO run_clashes (id, station) SELECT DISTINCT id, station FROM runs WHERE id = NEW.id
            ORDER BY 1, 2 ON CONFLICT DO NOTHING;
        END IF;
        RETURN NULL;
    END $$;
    CREATE CONSTRAINT TRIGGER runs_note_clash AFTER INSERT ON runs
        DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION note_clash();
    REVOKE ALL ON run_clashes FROM PUBLIC;
    REVOKE ALL ON FUNCTION note_clash() FROM PUBLIC;
    GRANT SELECT ON run_clashes TO acceptance_station, acceptance_dashboard;
    ALTER TABLE run_clashes ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_station ON run_clashes FOR SELECT TO acceptance_station
        USING (station = station_of_role(current_user));
    CREATE POLICY read_all ON run_clashes FOR SELECT TO acceptance_dashboard USING (true);

    -- What no station writes is refused: times that are not a station's
    -- (UTC as the stations write it, a real instant, at most a day ahead of
    -- the server's clock) and texts beyond a station's own caps.
    CREATE FUNCTION station_time(t text) RETURNS timestamptz
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        IF t !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,9})?Z$' THEN
            RETURN NULL;
        END IF;
        RETURN t::timestamptz;
    EXCEPTION WHEN datetime_field_overflow OR invalid_datetime_format THEN
        RETURN NULL;
    END $$;
    CREATE FUNCTION check_run() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    DECLARE
        started timestamptz := station_time(NEW.started_at);
        finished timestamptz := station_time(NEW.finished_at);
    BEGIN
        IF started IS NULL OR finished IS NULL THEN
            RAISE EXCEPTION 'run %: its start and finish must be UTC times as a station writes them (YYYY-MM-DDTHH:MM:SS.sssZ)',
                NEW.id USING ERRCODE = 'check_violation';
        END IF;
        IF greatest(started, finished) > now() + interval '1 day' THEN
            RAISE EXCEPTION 'run %: its times lie more than a day ahead of the central records'' clock', NEW.id
                USING ERRCODE = 'check_violation';
        END IF;
        RETURN NEW;
    END $$;
    CREATE TRIGGER runs_check BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION check_run();
    -- Rows already there are left as they are (NOT VALID); new ones are checked.
    ALTER TABLE runs ADD CONSTRAINT runs_station_texts CHECK (
        length(serial) <= 256 AND length(operator) <= 256 AND length(plan) <= 256
        AND length(software_version) <= 256 AND octet_length(detail) <= 65536) NOT VALID;
    ALTER TABLE programs ADD CONSTRAINT programs_station_texts CHECK (
        length(path) <= 4096 AND length(regexp_replace(path, '^.*/', '')) <= 256 AND octet_length(detail) <= 65536
        AND octet_length(console) <= 8388608 AND outcome IN ('PASS','FAIL','ERROR','TIMEOUT','ABORTED')) NOT VALID;
    ALTER TABLE cases ADD CONSTRAINT cases_station_texts CHECK (length(suite) <= 256 AND length(name) <= 256) NOT VALID;

    -- What one station adds to the figures is bounded: its first 64 plans
    -- and 64 programs (file names) count; its runs of other plans and
    -- programs of other names are counted apart (left_out), not shown.
    CREATE TABLE station_plans (
        station text COLLATE "C" NOT NULL REFERENCES stations (station),
        plan    text COLLATE "C" NOT NULL,
        PRIMARY KEY (station, plan)
    );
    CREATE TABLE station_programs (
        station text COLLATE "C" NOT NULL REFERENCES stations (station),
        program text COLLATE "C" NOT NULL,
        PRIMARY KEY (station, program)
    );
    CREATE TABLE left_out (
        station  text COLLATE "C" PRIMARY KEY REFERENCES stations (station),
        runs     bigint NOT NULL,
        programs bigint NOT NULL
    );
    REVOKE ALL ON station_plans, station_programs, left_out FROM PUBLIC;
    GRANT SELECT ON station_plans, station_programs, left_out TO acceptance_dashboard;

    -- The figures of a run by its station and id, of the plans and
    -- programs that count (unit_figures_now below, with the order of a
    -- unit's runs).
    CREATE OR REPLACE VIEW fault_figures_now AS
    SELECT id AS run_id, substr(started_at, 1, 10) AS day, plan, station,
           (outcome = 'ERROR')::integer AS station_faults, (outcome = 'ABORTED')::integer AS stops
    FROM runs r WHERE outcome IN ('ERROR', 'ABORTED')
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan);

    CREATE OR REPLACE VIEW failure_figures_now AS
    SELECT f.id AS run_id, substr(f.started_at, 1, 10) AS day, f.plan, f.station,
           regexp_replace(p.path, '^.*/', '') AS program, fc.suite || '.' || fc.name AS test_case
    FROM runs f
    CROSS JOIN LATERAL (SELECT DISTINCT ON (c.program_idx) c.program_idx, c.suite, c.name FROM cases c
                        WHERE c.run_id = f.id AND c.station = f.station AND c.outcome = 'FAILED'
                        ORDER BY c.program_idx, c.idx) fc
    JOIN programs p ON p.run_id = f.id AND p.station = f.station AND p.idx = fc.program_idx
    WHERE f.outcome IN ('FAIL', 'TIMEOUT')
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = f.station AND sp.plan = f.plan)
    AND EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = f.station
                AND sg.program = regexp_replace(p.path, '^.*/', ''));

    CREATE OR REPLACE FUNCTION note_figures() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
    DECLARE
        was unit_figures%ROWTYPE;
        beyond bigint;
    BEGIN
        -- The station's plans and programs that count (one station at a
        -- time); a run of a plan beyond them is counted apart, nothing more.
        PERFORM pg_advisory_xact_lock(hashtextextended('station' || E'\n' || NEW.station, 0));
        IF NOT EXISTS (SELECT 1 FROM station_plans WHERE station = NEW.station AND plan = NEW.plan) THEN
            IF (SELECT count(*) FROM station_plans WHERE station = NEW.station) < 64 THEN
                INSERT INTO station_plans VALUES (NEW.station, NEW.plan);
            ELSE
                INSERT INTO left_out AS l VALUES (NEW.station, 1, 0)
                ON CONFLICT (station) DO UPDATE SET runs = l.runs + 1;
                RETURN NULL;
            END IF;
        END IF;
        INSERT INTO station_programs
        SELECT NEW.station, n.program FROM (
            SELECT DISTINCT regexp_replace(path, '^.*/', '') AS program FROM programs
            WHERE run_id = NEW.id AND station = NEW.station) n
        WHERE NOT EXISTS (SELECT 1 FROM station_programs s WHERE s.station = NEW.station AND s.program = n.program)
        ORDER BY n.program
        LIMIT greatest(0, 64 - (SELECT count(*) FROM station_programs WHERE station = NEW.station));
        SELECT count(*) INTO beyond FROM programs p WHERE p.run_id = NEW.id AND p.station = NEW.station
        AND NOT EXISTS (SELECT 1 FROM station_programs s WHERE s.station = NEW.station
                        AND s.program = regexp_replace(p.path, '^.*/', ''));
        IF beyond > 0 THEN
            INSERT INTO left_out AS l VALUES (NEW.station, 0, beyond)
            ON CONFLICT (station) DO UPDATE SET programs = l.programs + EXCLUDED.programs;
        END IF;
        IF NEW.outcome IN ('PASS', 'FAIL', 'TIMEOUT') THEN
            -- One unit at a time: its runs from other stations wait here, and
            -- each statement after the lock sees the runs committed before.
            PERFORM pg_advisory_xact_lock(hashtextextended(NEW.serial || E'\n' || NEW.plan, 0));
            SELECT * INTO was FROM unit_figures WHERE serial = NEW.serial AND plan = NEW.plan;
            INSERT INTO day_figures AS d (day, plan, station, units, first_pass, final_pass, retests)
            SELECT day, plan, station, sum(units), sum(first_pass), sum(final_pass), sum(retests) FROM (
                SELECT was.day, was.plan, was.station, -1 AS units, -was.first_pass::integer AS first_pass,
                       -was.final_pass::integer AS final_pass, -was.retests AS retests
                WHERE was.serial IS NOT NULL
                UNION ALL
                SELECT n.day, n.plan, n.station, 1, n.first_pass::integer, n.final_pass::integer, n.retests
                FROM unit_figures_now n WHERE n.serial = NEW.serial AND n.plan = NEW.plan
            ) delta GROUP BY day, plan, station ORDER BY day, plan, station
            ON CONFLICT (day, plan, station) DO UPDATE SET
                units = d.units + EXCLUDED.units, first_pass = d.first_pass + EXCLUDED.first_pass,
                final_pass = d.final_pass + EXCLUDED.final_pass, retests = d.retests + EXCLUDED.retests;
            IF was.serial IS NOT NULL THEN
                DELETE FROM day_figures
                WHERE day = was.day AND plan = was.plan AND station = was.station AND units = 0;
            END IF;
            INSERT INTO unit_figures AS u
            SELECT * FROM unit_figures_now n WHERE n.serial = NEW.serial AND n.plan = NEW.plan
            ON CONFLICT (serial, plan) DO UPDATE SET
                day = EXCLUDED.day, station = EXCLUDED.station, first_pass = EXCLUDED.first_pass,
                final_pass = EXCLUDED.final_pass, retests = EXCLUDED.retests;
        END IF;
        INSERT INTO failure_figures AS f (day, plan, station, program, test_case, count)
        SELECT day, plan, station, program, test_case, count(*) FROM failure_figures_now WHERE run_id = NEW.id AND station = NEW.station
        GROUP BY day, plan, station, program, test_case ORDER BY day, plan, station, program, test_case
        ON CONFLICT (day, plan, station, program, test_case) DO UPDATE SET count = f.count + EXCLUDED.count;
        INSERT INTO fault_figures AS f (day, plan, station, station_faults, stops)
        SELECT day, plan, station, station_faults, stops FROM fault_figures_now WHERE run_id = NEW.id AND station = NEW.station
        ON CONFLICT (day, plan, station) DO UPDATE SET
            station_faults = f.station_faults + EXCLUDED.station_faults, stops = f.stops + EXCLUDED.stops;
        RETURN NULL;
    END $$;
    -- A unit's runs in the order the stations count them (the attempt),
    -- then in the server's order of receipt: a station's clock decides no
    -- first or final verdict. The receipt is the server's; what a station
    -- gives for it is overwritten.
    CREATE SEQUENCE runs_received;
    ALTER TABLE runs ADD COLUMN received bigint;
    UPDATE runs r SET received = x.n FROM (
        SELECT id, station, row_number() OVER (ORDER BY received_at, started_at, id, station) AS n FROM runs) x
    WHERE r.id = x.id AND r.station = x.station;
    SELECT setval('runs_received', COALESCE((SELECT max(received) FROM runs), 0) + 1, false);
    ALTER TABLE runs ALTER COLUMN received SET NOT NULL;
    CREATE INDEX runs_by_unit ON runs (serial, plan, attempt, received);
    CREATE FUNCTION note_receipt() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        NEW.received := nextval('runs_received');
        NEW.received_at := now();
        RETURN NEW;
    END $$;
    REVOKE ALL ON FUNCTION note_receipt() FROM PUBLIC;
    REVOKE ALL ON SEQUENCE runs_received FROM PUBLIC;
    CREATE TRIGGER runs_receipt BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION note_receipt();

    CREATE OR REPLACE VIEW unit_figures_now AS
    SELECT serial, plan,
           substr((array_agg(started_at ORDER BY attempt, received))[1], 1, 10) AS day,
           (array_agg(station ORDER BY attempt, received))[1] AS station,
           (array_agg(outcome ORDER BY attempt, received))[1] = 'PASS' AS first_pass,
           (array_agg(outcome ORDER BY attempt DESC, received DESC))[1] = 'PASS' AS final_pass,
           (count(*) - 1)::integer AS retests
    FROM runs r WHERE outcome IN ('PASS', 'FAIL', 'TIMEOUT')
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
    GROUP BY serial, plan;

    -- The station's clock as its report gives it, and how far it is off the
    -- server's (seconds; ahead is positive).
    ALTER TABLE station_states ADD COLUMN station_clock text, ADD COLUMN clock_offset_s double precision;
    CREATE OR REPLACE FUNCTION note_report_time() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        NEW.reported_at := clock_timestamp();
        NEW.clock_offset_s := extract(epoch FROM station_time(NEW.station_clock) - NEW.reported_at);
        RETURN NEW;
    END $$;

    CREATE OR REPLACE FUNCTION rebuild_figures() RETURNS bigint
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        LOCK TABLE runs IN SHARE MODE;
        TRUNCATE unit_figures, day_figures, fault_figures, failure_figures, left_out;
        -- Each station's plans and programs that count, up to 64 of each:
        -- those it has, then of the others those of the most runs.
        INSERT INTO station_plans
        SELECT station, plan FROM (
            SELECT r.station, r.plan, row_number() OVER (PARTITION BY r.station ORDER BY count(*) DESC, r.plan) AS n
            FROM runs r WHERE NOT EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            GROUP BY r.station, r.plan) x
        WHERE n <= 64 - (SELECT count(*) FROM station_plans sp WHERE sp.station = x.station);
        INSERT INTO station_programs
        SELECT station, program FROM (
            SELECT p.station, regexp_replace(p.path, '^.*/', '') AS program,
                   row_number() OVER (PARTITION BY p.station ORDER BY count(*) DESC, regexp_replace(p.path, '^.*/', ''))
                   AS n
            FROM programs p JOIN runs r ON r.id = p.run_id AND r.station = p.station
            WHERE EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            AND NOT EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = p.station
                            AND sg.program = regexp_replace(p.path, '^.*/', ''))
            GROUP BY p.station, regexp_replace(p.path, '^.*/', '')) x
        WHERE n <= 64 - (SELECT count(*) FROM station_programs sg WHERE sg.station = x.station);
        INSERT INTO unit_figures SELECT * FROM unit_figures_now;
        INSERT INTO day_figures
        SELECT day, plan, station, count(*), count(*) FILTER (WHERE first_pass), count(*) FILTER (WHERE final_pass),
               sum(retests)
        FROM unit_figures GROUP BY day, plan, station;
        INSERT INTO fault_figures
        SELECT day, plan, station, sum(station_faults), sum(stops) FROM fault_figures_now GROUP BY day, plan, station;
        INSERT INTO failure_figures
        SELECT day, plan, station, program, test_case, count(*) FROM failure_figures_now
        GROUP BY day, plan, station, program, test_case;
        INSERT INTO left_out
        SELECT station, sum(runs), sum(programs) FROM (
            SELECT r.station, count(*) AS runs, 0 AS programs FROM runs r
            WHERE NOT EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            GROUP BY r.station
            UNION ALL
            SELECT p.station, 0, count(*) FROM programs p JOIN runs r ON r.id = p.run_id AND r.station = p.station
            WHERE EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            AND NOT EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = p.station
                            AND sg.program = regexp_replace(p.path, '^.*/', ''))
            GROUP BY p.station) x
        GROUP BY station;
        RETURN (SELECT count(*) FROM runs);
    END $$;
    DO $$ BEGIN PERFORM rebuild_figures(); END $$;
    )sql",
    // A failed case in the operator's words (the station's symptom
    // catalogue), bounded as a station writes it.
    R"sql(
    ALTER TABLE cases ADD COLUMN symptom_code text NOT NULL DEFAULT '',
        ADD COLUMN symptom_text text NOT NULL DEFAULT '', ADD COLUMN symptom_next text NOT NULL DEFAULT '';
    ALTER TABLE cases ADD CONSTRAINT cases_symptom_texts CHECK (
        length(symptom_code) <= 32 AND octet_length(symptom_text) <= 4096
        AND octet_length(symptom_next) <= 4096) NOT VALID;
    )sql",
    // A case that timed out is its program's first failure as much as one
    // that failed (the fixture alarm and the docs count it so): an index of
    // both, the view the figures are counted from, and the figures again.
    R"sql(
    CREATE INDEX IF NOT EXISTS cases_first_failed ON cases (run_id, station, program_idx, idx)
        WHERE outcome IN ('FAILED', 'TIMEOUT');
    CREATE OR REPLACE VIEW failure_figures_now AS
    SELECT f.id AS run_id, substr(f.started_at, 1, 10) AS day, f.plan, f.station,
           regexp_replace(p.path, '^.*/', '') AS program, fc.suite || '.' || fc.name AS test_case
    FROM runs f
    CROSS JOIN LATERAL (SELECT DISTINCT ON (c.program_idx) c.program_idx, c.suite, c.name FROM cases c
                        WHERE c.run_id = f.id AND c.station = f.station AND c.outcome IN ('FAILED', 'TIMEOUT')
                        ORDER BY c.program_idx, c.idx) fc
    JOIN programs p ON p.run_id = f.id AND p.station = f.station AND p.idx = fc.program_idx
    WHERE f.outcome IN ('FAIL', 'TIMEOUT')
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = f.station AND sp.plan = f.plan)
    AND EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = f.station
                AND sg.program = regexp_replace(p.path, '^.*/', ''));
    DO $$ BEGIN PERFORM rebuild_figures(); END $$;
    )sql",
    // The figures summed over the stations, for the dashboard of the whole
    // line: per day and plan, and the first failures per day, plan, program
    // and case. Kept from the per-station rows by their own statements'
    // triggers, in the same transaction (whatever writes those: a run's
    // commit, rebuild_figures(), an administrator by hand), so they are
    // always those rows summed. A sum that comes to nothing is no row, as a
    // station's day of no units is none.
    R"sql(
    CREATE TABLE line_day_figures (
        day        text COLLATE "C" NOT NULL,
        plan       text COLLATE "C" NOT NULL,
        units      integer NOT NULL,
        first_pass integer NOT NULL,
        final_pass integer NOT NULL,
        retests    integer NOT NULL,
        PRIMARY KEY (day, plan)
    );
    CREATE TABLE line_fault_figures (
        day            text COLLATE "C" NOT NULL,
        plan           text COLLATE "C" NOT NULL,
        station_faults integer NOT NULL,
        stops          integer NOT NULL,
        PRIMARY KEY (day, plan)
    );
    CREATE TABLE line_failure_figures (
        day       text COLLATE "C" NOT NULL,
        plan      text COLLATE "C" NOT NULL,
        program   text COLLATE "C" NOT NULL,
        test_case text COLLATE "C" NOT NULL,
        count     integer NOT NULL,
        PRIMARY KEY (day, plan, program, test_case)
    );

    -- The rows a statement added (sign 1) or took away (-1) added to the
    -- sums in key order: two runs' commits lock the sums they share in the
    -- same order, as they do the stations' rows. An update is its new rows
    -- added, then its old ones taken away (the triggers go by name).
    CREATE FUNCTION sum_day_figures() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    DECLARE
        factor integer := TG_ARGV[0]::integer;
    BEGIN
        IF TG_OP = 'TRUNCATE' THEN
            TRUNCATE line_day_figures;
            RETURN NULL;
        END IF;
        INSERT INTO line_day_figures AS l
        SELECT day, plan, factor * sum(units), factor * sum(first_pass), factor * sum(final_pass), factor * sum(retests)
        FROM changed GROUP BY day, plan ORDER BY day, plan
        ON CONFLICT (day, plan) DO UPDATE SET
            units = l.units + EXCLUDED.units, first_pass = l.first_pass + EXCLUDED.first_pass,
            final_pass = l.final_pass + EXCLUDED.final_pass, retests = l.retests + EXCLUDED.retests;
        DELETE FROM line_day_figures l USING changed c WHERE l.day = c.day AND l.plan = c.plan AND l.units = 0;
        RETURN NULL;
    END $$;
    CREATE FUNCTION sum_fault_figures() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    DECLARE
        factor integer := TG_ARGV[0]::integer;
    BEGIN
        IF TG_OP = 'TRUNCATE' THEN
            TRUNCATE line_fault_figures;
            RETURN NULL;
        END IF;
        INSERT INTO line_fault_figures AS l
        SELECT day, plan, factor * sum(station_faults), factor * sum(stops)
        FROM changed GROUP BY day, plan ORDER BY day, plan
        ON CONFLICT (day, plan) DO UPDATE SET
            station_faults = l.station_faults + EXCLUDED.station_faults, stops = l.stops + EXCLUDED.stops;
        DELETE FROM line_fault_figures l USING changed c
        WHERE l.day = c.day AND l.plan = c.plan AND l.station_faults = 0 AND l.stops = 0;
        RETURN NULL;
    END $$;
    CREATE FUNCTION sum_failure_figures() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    DECLARE
        factor integer := TG_ARGV[0]::integer;
    BEGIN
        IF TG_OP = 'TRUNCATE' THEN
            TRUNCATE line_failure_figures;
            RETURN NULL;
        END IF;
        INSERT INTO line_failure_figures AS l
        SELECT day, plan, program, test_case, factor * sum(count)
        FROM changed GROUP BY day, plan, program, test_case ORDER BY day, plan, program, test_case
        ON CONFLICT (day, plan, program, test_case) DO UPDATE SET count = l.count + EXCLUDED.count;
        DELETE FROM line_failure_figures l USING changed c
        WHERE l.day = c.day AND l.plan = c.plan AND l.program = c.program AND l.test_case = c.test_case
        AND l.count = 0;
        RETURN NULL;
    END $$;
    CREATE TRIGGER day_figures_sum_added AFTER INSERT ON day_figures
        REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_day_figures('1');
    CREATE TRIGGER day_figures_sum_new AFTER UPDATE ON day_figures
        REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_day_figures('1');
    CREATE TRIGGER day_figures_sum_old AFTER UPDATE ON day_figures
        REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_day_figures('-1');
    CREATE TRIGGER day_figures_sum_taken AFTER DELETE ON day_figures
        REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_day_figures('-1');
    CREATE TRIGGER day_figures_sum_emptied AFTER TRUNCATE ON day_figures
        FOR EACH STATEMENT EXECUTE FUNCTION sum_day_figures('0');
    CREATE TRIGGER fault_figures_sum_added AFTER INSERT ON fault_figures
        REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_fault_figures('1');
    CREATE TRIGGER fault_figures_sum_new AFTER UPDATE ON fault_figures
        REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_fault_figures('1');
    CREATE TRIGGER fault_figures_sum_old AFTER UPDATE ON fault_figures
        REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_fault_figures('-1');
    CREATE TRIGGER fault_figures_sum_taken AFTER DELETE ON fault_figures
        REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_fault_figures('-1');
    CREATE TRIGGER fault_figures_sum_emptied AFTER TRUNCATE ON fault_figures
        FOR EACH STATEMENT EXECUTE FUNCTION sum_fault_figures('0');
    CREATE TRIGGER failure_figures_sum_added AFTER INSERT ON failure_figures
        REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_failure_figures('1');
    CREATE TRIGGER failure_figures_sum_new AFTER UPDATE ON failure_figures
        REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_failure_figures('1');
    CREATE TRIGGER failure_figures_sum_old AFTER UPDATE ON failure_figures
        REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_failure_figures('-1');
    CREATE TRIGGER failure_figures_sum_taken AFTER DELETE ON failure_figures
        REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION sum_failure_figures('-1');
    CREATE TRIGGER failure_figures_sum_emptied AFTER TRUNCATE ON failure_figures
        FOR EACH STATEMENT EXECUTE FUNCTION sum_failure_figures('0');

    REVOKE ALL ON line_day_figures, line_fault_figures, line_failure_figures FROM PUBLIC;
    REVOKE ALL ON FUNCTION sum_day_figures(), sum_fault_figures(), sum_failure_figures() FROM PUBLIC;
    GRANT SELECT ON line_day_figures, line_fault_figures, line_failure_figures TO acceptance_dashboard;

    -- The rows there are already right: summed, not counted again.
    INSERT INTO line_day_figures
    SELECT day, plan, sum(units), sum(first_pass), sum(final_pass), sum(retests) FROM day_figures
    GROUP BY day, plan HAVING sum(units) <> 0;
    INSERT INTO line_fault_figures
    SELECT day, plan, sum(station_faults), sum(stops) FROM fault_figures
    GROUP BY day, plan HAVING sum(station_faults) <> 0 OR sum(stops) <> 0;
    INSERT INTO line_failure_figures
    SELECT day, plan, program, test_case, sum(count) FROM failure_figures
    GROUP BY day, plan, program, test_case HAVING sum(count) <> 0;
    )sql",
    // Limit samples: a sample's run is marked as such and counts in no
    // figure (the views, the trigger and rebuild_figures() leave it out,
    // and the line's sums follow from the stations' rows); what a station
    // reports of its verification: the plans a known-bad sample blocked
    // (plan, serial, run_id, since, why) and the plans whose samples are
    // due (plan, since, due), as JSON arrays bounded as a report is, and
    // whether its last verdict was a sample's.
    R"sql(
    ALTER TABLE runs ADD COLUMN limit_sample boolean NOT NULL DEFAULT false;

    CREATE OR REPLACE VIEW unit_figures_now AS
    SELECT serial, plan,
           substr((array_agg(started_at ORDER BY attempt, received))[1], 1, 10) AS day,
           (array_agg(station ORDER BY attempt, received))[1] AS station,
           (array_agg(outcome ORDER BY attempt, received))[1] = 'PASS' AS first_pass,
           (array_agg(outcome ORDER BY attempt DESC, received DESC))[1] = 'PASS' AS final_pass,
           (count(*) - 1)::integer AS retests
    FROM runs r WHERE outcome IN ('PASS', 'FAIL', 'TIMEOUT') AND NOT r.limit_sample
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
    GROUP BY serial, plan;
    CREATE OR REPLACE VIEW fault_figures_now AS
    SELECT id AS run_id, substr(started_at, 1, 10) AS day, plan, station,
           (outcome = 'ERROR')::integer AS station_faults, (outcome = 'ABORTED')::integer AS stops
    FROM runs r WHERE outcome IN ('ERROR', 'ABORTED') AND NOT r.limit_sample
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan);
    CREATE OR REPLACE VIEW failure_figures_now AS
    SELECT f.id AS run_id, substr(f.started_at, 1, 10) AS day, f.plan, f.station,
           regexp_replace(p.path, '^.*/', '') AS program, fc.suite || '.' || fc.name AS test_case
    FROM runs f
    CROSS JOIN LATERAL (SELECT DISTINCT ON (c.program_idx) c.program_idx, c.suite, c.name FROM cases c
                        WHERE c.run_id = f.id AND c.station = f.station AND c.outcome IN ('FAILED', 'TIMEOUT')
                        ORDER BY c.program_idx, c.idx) fc
    JOIN programs p ON p.run_id = f.id AND p.station = f.station AND p.idx = fc.program_idx
    WHERE f.outcome IN ('FAIL', 'TIMEOUT') AND NOT f.limit_sample
    AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = f.station AND sp.plan = f.plan)
    AND EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = f.station
                AND sg.program = regexp_replace(p.path, '^.*/', ''));

    -- A sample's run neither takes one of the station's plans or programs
    -- that count nor is counted apart.
    DROP TRIGGER runs_note_figures ON runs;
    CREATE CONSTRAINT TRIGGER runs_note_figures AFTER INSERT ON runs
        DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NOT NEW.limit_sample) EXECUTE FUNCTION note_figures();

    CREATE OR REPLACE FUNCTION rebuild_figures() RETURNS bigint
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
    BEGIN
        LOCK TABLE runs IN SHARE MODE;
        TRUNCATE unit_figures, day_figures, fault_figures, failure_figures, left_out;
        INSERT INTO station_plans
        SELECT station, plan FROM (
            SELECT r.station, r.plan, row_number() OVER (PARTITION BY r.station ORDER BY count(*) DESC, r.plan) AS n
            FROM runs r WHERE NOT r.limit_sample
            AND NOT EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            GROUP BY r.station, r.plan) x
        WHERE n <= 64 - (SELECT count(*) FROM station_plans sp WHERE sp.station = x.station);
        INSERT INTO station_programs
        SELECT station, program FROM (
            SELECT p.station, regexp_replace(p.path, '^.*/', '') AS program,
                   row_number() OVER (PARTITION BY p.station ORDER BY count(*) DESC, regexp_replace(p.path, '^.*/', ''))
                   AS n
            FROM programs p JOIN runs r ON r.id = p.run_id AND r.station = p.station
            WHERE NOT r.limit_sample
            AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            AND NOT EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = p.station
                            AND sg.program = regexp_replace(p.path, '^.*/', ''))
            GROUP BY p.station, regexp_replace(p.path, '^.*/', '')) x
        WHERE n <= 64 - (SELECT count(*) FROM station_programs sg WHERE sg.station = x.station);
        INSERT INTO unit_figures SELECT * FROM unit_figures_now;
        INSERT INTO day_figures
        SELECT day, plan, station, count(*), count(*) FILTER (WHERE first_pass), count(*) FILTER (WHERE final_pass),
               sum(retests)
        FROM unit_figures GROUP BY day, plan, station;
        INSERT INTO fault_figures
        SELECT day, plan, station, sum(station_faults), sum(stops) FROM fault_figures_now GROUP BY day, plan, station;
        INSERT INTO failure_figures
        SELECT day, plan, station, program, test_case, count(*) FROM failure_figures_now
        GROUP BY day, plan, station, program, test_case;
        INSERT INTO left_out
        SELECT station, sum(runs), sum(programs) FROM (
            SELECT r.station, count(*) AS runs, 0 AS programs FROM runs r
            WHERE NOT r.limit_sample
            AND NOT EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            GROUP BY r.station
            UNION ALL
            SELECT p.station, 0, count(*) FROM programs p JOIN runs r ON r.id = p.run_id AND r.station = p.station
            WHERE NOT r.limit_sample
            AND EXISTS (SELECT 1 FROM station_plans sp WHERE sp.station = r.station AND sp.plan = r.plan)
            AND NOT EXISTS (SELECT 1 FROM station_programs sg WHERE sg.station = p.station
                            AND sg.program = regexp_replace(p.path, '^.*/', ''))
            GROUP BY p.station) x
        GROUP BY station;
        RETURN (SELECT count(*) FROM runs);
    END $$;

    ALTER TABLE station_states ADD COLUMN blocked jsonb NOT NULL DEFAULT '[]',
        ADD COLUMN verification_due jsonb NOT NULL DEFAULT '[]',
        ADD COLUMN last_limit_sample boolean NOT NULL DEFAULT false;
    ALTER TABLE station_states ADD CONSTRAINT station_states_verification CHECK (
        jsonb_typeof(blocked) = 'array' AND jsonb_typeof(verification_due) = 'array'
        AND octet_length(blocked::text) <= 262144 AND octet_length(verification_due::text) <= 262144);
    )sql",
};

const std::size_t kMigrationCount = sizeof kMigrations / sizeof kMigrations[0];
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kCentralSchemaVersion, "one migration per version");

}  // namespace station::central
