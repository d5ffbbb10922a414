-- p99 of one key (:key) of the pointers described :desc, in every capture.
WITH ranked AS (
    SELECT p.capture, s.duration_us,
           row_number() OVER (PARTITION BY p.capture ORDER BY s.duration_us) AS rank,
           count(*) OVER (PARTITION BY p.capture) AS n
    FROM pointers p JOIN spans s ON s.pointer = p.id AND s.key = :key
    WHERE p.description = :desc
)
SELECT c.id AS capture, c.file, c.read_at, r.n AS count, r.duration_us AS p99
FROM ranked r JOIN captures c ON c.id = r.capture
WHERE r.rank = (99 * r.n + 99) / 100
ORDER BY c.id;
