-- Statistics of one capture (:capture): per pointer and key, the figures of its last table.
SELECT p.pid, p.pp_id AS pointer, p.files, p.description, p.calls,
       s.key, s.count, s.total, s.max, s.average
FROM stats s JOIN pointers p ON p.id = s.pointer
WHERE p.capture = :capture
ORDER BY p.pid, p.files, p.pp_id, s.key;
