CREATE TABLE captures (
    id INTEGER PRIMARY KEY,
    file TEXT NOT NULL,
    read_at TEXT NOT NULL,
    tool_version TEXT NOT NULL,
    skipped_lines INTEGER NOT NULL
);
CREATE TABLE pointers (
    id INTEGER PRIMARY KEY,
    capture INTEGER NOT NULL REFERENCES captures(id),
    pid INTEGER NOT NULL,
    pp_id INTEGER NOT NULL,
    group_id INTEGER,
    description TEXT NOT NULL,
    calls INTEGER NOT NULL,
    source TEXT NOT NULL,
    files TEXT NOT NULL DEFAULT ''
);
CREATE TABLE spans (
    pointer INTEGER NOT NULL REFERENCES pointers(id),
    key TEXT NOT NULL,
    start_us INTEGER NOT NULL,
    duration_us INTEGER NOT NULL
);
CREATE TABLE points (
    pointer INTEGER NOT NULL REFERENCES pointers(id),
    key TEXT NOT NULL,
    time_us INTEGER NOT NULL,
    kind TEXT NOT NULL
);
CREATE TABLE stats (
    pointer INTEGER NOT NULL REFERENCES pointers(id),
    key TEXT NOT NULL,
    count INTEGER NOT NULL,
    total INTEGER NOT NULL,
    max INTEGER NOT NULL,
    average INTEGER NOT NULL
);
CREATE INDEX pointers_by_capture ON pointers(capture);
CREATE INDEX spans_by_pointer_key ON spans(pointer, key);
CREATE INDEX points_by_pointer_key ON points(pointer, key);
CREATE INDEX stats_by_pointer_key ON stats(pointer, key);
CREATE TABLE capture_files (
    capture INTEGER NOT NULL REFERENCES captures(id),
    position INTEGER NOT NULL,
    file TEXT NOT NULL,
    skipped_lines INTEGER NOT NULL,
    PRIMARY KEY (capture, position)
);
