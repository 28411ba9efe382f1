#!/usr/bin/env bash
# bench-ratio on a stand-in benchmark program that prints a fixed report: a pair's ratio from the
# medians, a growth case from its single runs (one repetition makes no aggregates), and a report
# with neither refused.
set -euo pipefail
ratio=$(cd "$(dirname "$0")/.." && pwd)/bench-ratio
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The stand-in prints the report named by its first line's file, whatever it is asked.
stand_in() { # stand_in NAME JSON
  printf '#!/usr/bin/env bash\ncat %q\n' "$work/$1.json" >"$work/$1"
  printf '%s\n' "$2" >"$work/$1.json"
  chmod +x "$work/$1"
}

stand_in pairs '{"context": {"num_cpus": 4, "load_avg": [1.0, 0.5, 0.25]}, "benchmarks": [
 {"name": "copy_ours/8_median", "run_name": "copy_ours/8", "run_type": "aggregate", "aggregate_name": "median", "real_time": 30.0, "time_unit": "ns", "cpu_ms": 3.0},
 {"name": "copy_ours/8_mean", "run_name": "copy_ours/8", "run_type": "aggregate", "aggregate_name": "mean", "real_time": 99.0, "time_unit": "ns"},
 {"name": "copy_baseline/8_median", "run_name": "copy_baseline/8", "run_type": "aggregate", "aggregate_name": "median", "real_time": 60.0, "time_unit": "ns", "cpu_ms": 2.0}]}'
out=$("$ratio" "$work/pairs")
grep -qxF '# pairs: 4 processors, load 1.00 0.50 0.25' <<<"$out" || fail "no context line: $out"
grep -qE '^copy/8 +0\.500   \(30 ns against 60 ns\)  cpu_ms 1\.500$' <<<"$out" || fail "pair: $out"

stand_in scaled '{"context": {"num_cpus": 8, "load_avg": [0, 0, 0]}, "benchmarks": [
 {"name": "scale/10/iterations:1/manual_time", "run_name": "scale/10/iterations:1/manual_time", "run_type": "iteration", "real_time": 9.0, "time_unit": "ms", "growth": 8.5, "cpu_ms": 17.0},
 {"name": "scale/1/iterations:1/manual_time", "run_name": "scale/1/iterations:1/manual_time", "run_type": "iteration", "real_time": 1.0, "time_unit": "ms", "growth": 1.0, "cpu_ms": 2.0},
 {"name": "scale/2/iterations:1/manual_time", "run_name": "scale/2/iterations:1/manual_time", "run_type": "iteration", "error_occurred": true, "real_time": 0, "time_unit": "ms"}]}'
out=$("$ratio" "$work/scaled" --repetitions 1)
want='scale/1/iterations:1/manual_time                             growth 1.000   (cpu_ms 2)
scale/10/iterations:1/manual_time                            growth 8.500   (cpu_ms 17)'
[[ "$(grep " growth " <<<"$out")" == "$want" ]] || fail "growth lines, in size order, the failed case left out: $out"

stand_in neither '{"context": {}, "benchmarks": [
 {"name": "lonely/1_median", "run_name": "lonely/1", "run_type": "aggregate", "aggregate_name": "median", "real_time": 5.0}]}'
if err=$("$ratio" "$work/neither" 2>&1); then fail "a report with no pair passed: $err"; fi
grep -qF 'no _ours/_baseline pair or growth case ran' <<<"$err" || fail "refusal: $err"
echo PASS
