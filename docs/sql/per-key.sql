-- Per key of one capture (:capture): count, min, p50, p99, max in microseconds.
WITH ranked AS (
    SELECT s.pointer, s.key, s.duration_us,
           row_number() OVER (PARTITION BY s.pointer, s.key ORDER BY s.duration_us) AS rank,
           count(*) OVER (PARTITION BY s.pointer, s.key) AS n
    FROM spans s JOIN pointers p ON p.id = s.pointer
    WHERE p.capture = :capture
)
SELECT p.pid, p.pp_id || '-' || p.group_id AS pointer, p.description, r.key,
       r.n AS count,
       min(r.duration_us) AS min,
       max(CASE WHEN r.rank = (50 * r.n + 99) / 100 THEN r.duration_us END) AS p50,
       max(CASE WHEN r.rank = (99 * r.n + 99) / 100 THEN r.duration_us END) AS p99,
       max(r.duration_us) AS max
FROM ranked r JOIN pointers p ON p.id = r.pointer
GROUP BY r.pointer, r.key
ORDER BY p.pid, p.pp_id, p.group_id, r.key;
