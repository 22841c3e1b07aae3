#!/usr/bin/env python3
"""Adds to a saved corpus the new inputs that reach the most code edges the saved ones miss
(greedy set cover, the input adding the most edges first), at most MAX_INPUTS of them.
libFuzzer's own merges keep an input for every new feature, hundreds per target, many of them
for one more branch of the JSON library; the saved corpus is replayed by CTest and stays small.

usage: cover_merge.py CONTROL_FILE SAVED_DIR [MAX_INPUTS [MAX_BYTES]]
CONTROL_FILE comes from
  <fuzzer> -set_cover_merge=1 -use_counters=0 -merge_control_file=CONTROL_FILE EMPTY_DIR SAVED_DIR NEW_DIR
whose "FT" lines hold each input's full feature set: without counters, the edges it reached.
"""
import hashlib
import os
import shutil
import sys


def main():
    control, saved = sys.argv[1], os.path.realpath(sys.argv[2])
    max_inputs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    max_bytes = int(sys.argv[4]) if len(sys.argv) > 4 else 2048
    with open(control) as f:
        lines = f.read().splitlines()
    count = int(lines[0])
    paths = lines[2:2 + count]
    edges = {}
    for line in lines[2 + count:]:
        if line.startswith("FT "):
            fields = line.split()
            edges[int(fields[1])] = set(map(int, fields[2:]))

    covered = set()
    candidates = {}
    for index, path in enumerate(paths):
        if os.path.realpath(os.path.dirname(path)) == saved:
            covered |= edges.get(index, set())
        elif os.path.getsize(path) <= max_bytes:
            candidates[index] = edges.get(index, set())

    reachable = covered.union(*candidates.values())
    added = 0
    while candidates and added < max_inputs:
        best = max(candidates, key=lambda i: (len(candidates[i] - covered), -os.path.getsize(paths[i])))
        if not candidates[best] - covered:
            break
        covered |= candidates.pop(best)
        with open(paths[best], "rb") as f:
            name = hashlib.sha1(f.read()).hexdigest()
        shutil.copyfile(paths[best], os.path.join(saved, name))
        added += 1
    print(f"{sys.argv[2]}: {added} inputs added, {len(covered)} of {len(reachable)} edges covered")


if __name__ == "__main__":
    main()
