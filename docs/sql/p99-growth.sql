-- Keys whose p99 grew most from capture :base to capture :current, by pointer description.
WITH ranked AS (
    SELECT p.capture, p.description, s.key, s.duration_us,
           row_number() OVER (PARTITION BY p.capture, p.description, s.key
                              ORDER BY s.duration_us) AS rank,
           count(*) OVER (PARTITION BY p.capture, p.description, s.key) AS n
    FROM pointers p JOIN spans s ON s.pointer = p.id
    WHERE p.capture IN (:base, :current)
), p99 AS (
    SELECT capture, description, key, duration_us AS p99
    FROM ranked
    WHERE rank = (99 * n + 99) / 100
)
SELECT b.description, b.key, b.p99 AS base_p99, c.p99 AS current_p99, c.p99 - b.p99 AS growth,
       CASE WHEN b.p99 > 0 THEN round(100.0 * (c.p99 - b.p99) / b.p99, 1) END AS percent
FROM p99 b JOIN p99 c ON c.description = b.description AND c.key = b.key
WHERE b.capture = :base AND c.capture = :current
ORDER BY growth DESC, b.description, b.key
LIMIT 10;
