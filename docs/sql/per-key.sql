-- Per key of one capture (:capture): count, min, p50, p99, max and total in microseconds,
-- NORMAL points and unpaired ENDs.
WITH ranked AS (
    SELECT s.pointer, s.key, s.duration_us,
           row_number() OVER (PARTITION BY s.pointer, s.key ORDER BY s.duration_us) AS rank,
           count(*) OVER (PARTITION BY s.pointer, s.key) AS n
    FROM spans s JOIN pointers p ON p.id = s.pointer
    WHERE p.capture = :capture
), durations AS (
    SELECT pointer, key, n AS count, min(duration_us) AS min,
           max(CASE WHEN rank = (50 * n + 99) / 100 THEN duration_us END) AS p50,
           max(CASE WHEN rank = (99 * n + 99) / 100 THEN duration_us END) AS p99,
           max(duration_us) AS max, sum(duration_us) AS total
    FROM ranked GROUP BY pointer, key
), marks AS (
    SELECT o.pointer, o.key, sum(o.kind = 'NORMAL') AS normal, sum(o.kind = 'END') AS unpaired
    FROM points o JOIN pointers p ON p.id = o.pointer
    WHERE p.capture = :capture
    GROUP BY o.pointer, o.key
), keys AS (
    SELECT pointer, key FROM durations UNION SELECT pointer, key FROM marks
)
SELECT p.pid, p.pp_id || '-' || p.group_id AS pointer, p.files, p.description, k.key,
       coalesce(d.count, 0) AS count, d.min, d.p50, d.p99, d.max, coalesce(d.total, 0) AS total,
       coalesce(m.normal, 0) AS normal, coalesce(m.unpaired, 0) AS unpaired
FROM keys k JOIN pointers p ON p.id = k.pointer
LEFT JOIN durations d ON d.pointer = k.pointer AND d.key = k.key
LEFT JOIN marks m ON m.pointer = k.pointer AND m.key = k.key
ORDER BY p.pid, p.files, p.pp_id, p.group_id, k.key;
