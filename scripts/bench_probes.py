"""Runs the benchmarks of the build with USDT probes and of the build without side by side.

    bench_probes.py BUILD_WITH_PROBES BUILD_WITHOUT_PROBES OUT_DIR

The two arguments are build folders (bench/qel_bench, libqel_common.so.1,
platform/libqel_host_platform.so.1 in each). In each of QEL_USDT_BENCH_ROUNDS
rounds each benchmark runs in one process of each build at the same time,
both held to one processor (the next one each round) and taking turns on it
a few milliseconds at a time through a socket pair (bench/TurnTaking.h): on
this shared machine the speed of a process changes by up to a factor of two
within seconds, and two processes that run in turn on the same processor see
it change alike. Which one starts alternates from round to round.

Each round runs fresh copies of both builds' program and libraries: once
here one linked copy of the probed library measured FinishOneCall 18%
slower for twenty minutes, and a relink of the same code did not; with
copies made anew, such an effect of one file moves one round, not all.

Each process makes several repetitions, written to OUT_DIR/on-ROUND-INDEX.json
and off-ROUND-INDEX.json; the report pairs repetition k of one build with
repetition k of the other, which ran at the same time.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

# filter, minimum time of one repetition (timed seconds), repetitions
BENCHMARKS = [
    ("^BM_PerfPoint$", 0.1, 5),
    ("^BM_FrameLoopGrowing$", 0.1, 5),
    # Manual time: only FinishOneCall is timed, about a fiftieth of the run.
    ("^BM_FinishOneCall/1000/", 0.005, 5),
    # One load per repetition (about 150 ms, and as much again untimed).
    ("^BM_InitFiveMegabytes$", 0.001, 8),
]
FILES = ["bench/qel_bench", "libqel_common.so.1", "platform/libqel_host_platform.so.1"]


def copy_build(build, folder):
    """Copies the program and libraries of `build` into `folder` (made); returns the program's copy."""
    os.makedirs(folder)
    for name in FILES:
        shutil.copy(os.path.realpath(os.path.join(build, name)), os.path.join(folder, os.path.basename(name)))
    return os.path.join(folder, "qel_bench")


def run_pair(commands, folders, first, processor):
    """Runs the two commands at once on `processor`, taking turns; commands[first] starts.

    Each loads its libraries from its own folder."""
    ends = socket.socketpair()
    processes = []
    try:
        for command, folder, end in zip(commands, folders, ends):
            env = dict(os.environ, QEL_BENCH_TURNS=str(end.fileno()), LD_LIBRARY_PATH=folder)
            processes.append(subprocess.Popen(command, env=env, pass_fds=[end.fileno()], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.PIPE,
                                              preexec_fn=lambda: os.sched_setaffinity(0, {processor})))
        # The byte sent into the other end is the turn.
        ends[1 - first].send(b"t")
    finally:
        for end in ends:
            end.close()
        errors = [process.communicate()[1] for process in processes]
    for command, process, error in zip(commands, processes, errors):
        if process.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed: {error.decode(errors='replace')}")


def main():
    with_probes, without_probes, out = sys.argv[1:4]
    rounds = int(os.environ.get("QEL_USDT_BENCH_ROUNDS", "15"))
    processors = sorted(os.sched_getaffinity(0))
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    for round_number in range(1, rounds + 1):
        processor = processors[round_number % len(processors)]
        with tempfile.TemporaryDirectory(prefix="qel_bench_probes_") as work:
            builds = [("on", with_probes), ("off", without_probes)]
            folders = [os.path.join(work, probes) for probes, _ in builds]
            programs = [copy_build(build, folder) for (_, build), folder in zip(builds, folders)]
            for index, (pattern, min_time, repetitions) in enumerate(BENCHMARKS):
                commands = [[program, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
                             f"--benchmark_repetitions={repetitions}",
                             f"--benchmark_out={out}/{probes}-{round_number}-{index}.json",
                             "--benchmark_out_format=json"] for (probes, _), program in zip(builds, programs)]
                run_pair(commands, folders, round_number % 2, processor)
    return 0


if __name__ == "__main__":
    sys.exit(main())
